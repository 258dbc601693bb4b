/*
 * Turns the reader's settings into text and back. Writing puts out one line for each setting, with
 * the affix names taken from the same table the parser searches. Reading splits the text into
 * lines, picks a parser by the name before the '=', and works on a copy, so the caller's settings
 * change only when the whole text was good.
 */
#include "reader/settings_file.h"

#include "common/text_codec.h"

namespace kro::reader {
namespace {

using text::Hex2;

// Takes exactly count values with one space between them. For "0x12 0x34" and a count of 2, the
// first round cuts at index 4 and leaves "0x34", the second finds no space and leaves nothing. On
// failure, earlier values may already be written to out.
bool ParseByteList(std::string_view value, uint8_t* out, size_t count, std::string& error) {
    for (size_t i = 0; i < count; ++i) {
        const size_t space = value.find(' ');
        const std::string_view word = value.substr(0, space);
        uint32_t number = 0;
        if (!text::ParseNumber(word, 0xFF, number, error)) return false;
        out[i] = static_cast<uint8_t>(number);
        value = space == std::string_view::npos ? std::string_view() : value.substr(space + 1);
        if (i + 1 < count && value.empty()) {
            error = "expected " + std::to_string(count) + " values";
            return false;
        }
    }
    if (!value.empty()) {
        error = "expected " + std::to_string(count) + " values";
        return false;
    }
    return true;
}

bool ParseQuoted(std::string_view value, Bytes& out, std::string& error) {
    // The size test must come first: a lone quote is both front and back, and size() - 2 would
    // wrap around.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        error = "a string must be in double quotes";
        return false;
    }
    if (!text::ParseEscaped(value.substr(1, value.size() - 2), out, error)) return false;
    // The limit is checked after decoding, as it counts bytes and not characters: "\r" is two
    // characters in the file but one byte.
    if (out.size() > kMaxAffixLength) {
        error = "a string holds at most " + std::to_string(kMaxAffixLength) + " bytes";
        return false;
    }
    return true;
}

bool ParseLine(std::string_view name, std::string_view value, ReaderSettings& settings, std::string& error) {
    if (name == "status") return ParseByteList(value, &settings.status, 1, error);
    if (name == "uart") return ParseByteList(value, &settings.uart, 1, error);
    if (name == "idcode") return ParseByteList(value, settings.id_code.data(), 2, error);
    for (size_t i = 0; i < kAffixCount; ++i) {
        if (name == kAffixNames[i]) return ParseQuoted(value, settings.affixes[i], error);
    }
    error = "unknown setting '" + std::string(name) + "'";
    return false;
}

}  // namespace

std::string SettingsText(const ReaderSettings& settings) {
    std::string text = "status=" + Hex2(settings.status) + "\n";
    text += "uart=" + Hex2(settings.uart) + "\n";
    text += "idcode=" + Hex2(settings.id_code[0]) + " " + Hex2(settings.id_code[1]) + "\n";
    for (size_t i = 0; i < kAffixCount; ++i) {
        text += std::string(kAffixNames[i]) + "=\"" + text::Escaped(settings.affixes[i]) + "\"\n";
    }
    return text;
}

bool ParseSettingsText(std::string_view text, ReaderSettings& settings, std::string& error) {
    // Starting from the current values is what lets lines that are not given keep them.
    ReaderSettings parsed = settings;
    size_t number = 0;
    while (!text.empty()) {
        // Blank lines and '#' lines count too, so the number in an error matches the line an
        // editor shows.
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; npos + 1 would wrap to 0 and the loop would take the
        // same line forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // The first '=' splits the line, so a quoted string may hold more of them. Spaces around
        // the name are not trimmed: "uart =0x00" fails as an unknown setting.
        const size_t equals = line.find('=');
        std::string why;
        if (equals == std::string_view::npos) {
            why = "expected name=value";
        } else if (ParseLine(line.substr(0, equals), line.substr(equals + 1), parsed, why)) {
            continue;
        }
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    }
    settings = parsed;
    return true;
}

}  // namespace kro::reader
