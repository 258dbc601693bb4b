/*
 * Turns command-line text into bytes or numbers and bytes back into text. The parsers walk the
 * text once, stop at the first fault and describe it in error, which they leave alone on success.
 * ParseEscaped and Escaped read the same escape table, so a row changed there changes both
 * directions. HexDigit serves all three parsers, each adding its own limits on what it accepts.
 */
#include "common/text_codec.h"

#include <cstdio>

namespace kro::text {
namespace {

// Gives the digit's value, or -1 for any other character, so callers test the sign before they use
// it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

struct SimpleEscape {
    char letter;
    uint8_t byte;
};

// One table serves both directions; the first row for a byte is the form
// Escaped writes.
constexpr SimpleEscape kSimpleEscapes[] = {
    {'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'},
    {'e', 0x1B}, {'\\', '\\'}, {'"', '"'}, {'\'', '\''}, {'?', '?'},
};

// The range is spelled out so that no locale can change it; 0x7F (DEL) is left out.
bool Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

}  // namespace

bool ParseEscaped(std::string_view text, Bytes& out, std::string& error) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(static_cast<uint8_t>(text[i]));
            continue;
        }
        // Steps from the backslash to its letter. Each branch below leaves i on the last character
        // it used, as the loop's own step then moves past it.
        if (++i == text.size()) {
            error = "a backslash ends the text";
            return false;
        }
        const char letter = text[i];
        bool simple = false;
        for (const SimpleEscape& escape : kSimpleEscapes) {
            if (escape.letter == letter) {
                out.push_back(escape.byte);
                simple = true;
                break;
            }
        }
        if (simple) continue;
        if (letter == 'x') {
            int value = 0;
            size_t digits = 0;
            // Stops after two digits, so "\x1B2" is the byte 0x1B followed by the character 2.
            while (digits < 2 && i + 1 < text.size() && HexDigit(text[i + 1]) >= 0) {
                value = value * 16 + HexDigit(text[++i]);
                ++digits;
            }
            if (digits == 0) {
                error = "\\x needs a hex digit";
                return false;
            }
            out.push_back(static_cast<uint8_t>(value));
        } else if (IsOctal(letter)) {
            int value = letter - '0';
            // The letter was the first digit, so at most two more are taken: "\101" goes 1, 8, 65,
            // which is 'A'. "\0" comes this way too, having no row in the table.
            for (size_t digits = 1; digits < 3 && i + 1 < text.size() && IsOctal(text[i + 1]); ++digits) {
                value = value * 8 + (text[++i] - '0');
            }
            // Three octal digits reach 511: "\400" is 256 and is refused.
            if (value > 0xFF) {
                error = "octal escape above \\377";
                return false;
            }
            out.push_back(static_cast<uint8_t>(value));
        } else {
            error = std::string("unknown escape \\") + letter;
            return false;
        }
    }
    return true;
}

bool ParseHex(std::string_view text, Bytes& out, std::string& error) {
    out.clear();
    int high = -1;  // the first digit of a pair under way
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            // Spaces may stand between pairs, in any number, but not inside one: "1 B" fails at
            // position 2, counted from 1.
            if (high >= 0) {
                error = "a hex byte needs two digits (at position " + std::to_string(i + 1) + ")";
                return false;
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            error = std::string("'") + c + "' is not a hex digit (at position " + std::to_string(i + 1) + ")";
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // An odd number of digits, as in "1B4", leaves the last one without a partner.
    if (high >= 0) {
        error = "a hex byte needs two digits (at the end)";
        return false;
    }
    return true;
}

bool ParseNumber(std::string_view text, uint32_t max, uint32_t& out, std::string& error) {
    // Copied before the prefix is cut off, so that messages show the number as it was typed.
    const std::string quoted = "'" + std::string(text) + "'";
    uint32_t base = 10;
    // A bare "0x" is too short to count as a prefix; it is read as decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        error = quoted + " is not a number";
        return false;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        // HexDigit also takes a to f, so the base check is what refuses "1F" without a prefix.
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) {
            error = quoted + " is not a number";
            return false;
        }
        value = value * base + static_cast<uint32_t>(digit);
        // Checked after every digit: value is at most max before each step, so 64 bits cannot
        // overflow however long the text is. With max 255, "256" goes 2, 25, 256 and fails. out is
        // written only on success.
        if (value > max) {
            error = quoted + " is out of range (0 to " + std::to_string(max) + ")";
            return false;
        }
    }
    out = static_cast<uint32_t>(value);
    return true;
}

std::string Hex2(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string HexString(const Bytes& bytes) {
    std::string text;
    char pair[4];
    for (const uint8_t byte : bytes) {
        // Only the first pair finds text empty, so the space goes between pairs and not before
        // them.
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
        text += pair;
    }
    return text;
}

std::string Escaped(const Bytes& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        // Single quotes and question marks have rows in the table but pass through here as they
        // are.
        if (Printable(byte) && byte != '\\' && byte != '"') {
            text += static_cast<char>(byte);
            continue;
        }
        bool simple = false;
        // A byte without a row, such as 0, falls through to the hex form and becomes \x00.
        for (const SimpleEscape& escape : kSimpleEscapes) {
            if (escape.byte == byte) {
                text += '\\';
                text += escape.letter;
                simple = true;
                break;
            }
        }
        if (simple) continue;
        // Always two digits, so that a hex digit after it cannot join it.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
    }
    return text;
}

// No bytes at all also gives true.
bool AllPrintable(const Bytes& bytes) {
    for (const uint8_t byte : bytes) {
        if (!Printable(byte)) return false;
    }
    return true;
}

}  // namespace kro::text
