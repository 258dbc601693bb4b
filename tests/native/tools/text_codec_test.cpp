// Escapes, hex, numbers and JSON strings of the command-line tools.
#include <gtest/gtest.h>

#include "common/json_bytes.h"
#include "common/text_codec.h"

namespace kro::text {
namespace {

// Table tests for the text conversions, run in both directions. The parsers get accepted and
// refused input, the latter checked by its error message. Escaped and Latin1Json are then fed all
// 256 byte values and read back through ParseEscaped and BytesFromLatin1, so each pair must stay
// in step: a new escape on one side needs its counterpart on the other.
struct ParseCase {
    const char* input;
    bool ok;
    Bytes expected;       // when ok
    const char* error;    // when not ok: a part of the message
};

TEST(ParseEscaped, CStyleEscapes) {
    // Backslashes are doubled for the compiler, so the parser sees \x414 and not a finished byte.
    // Octal stops after three digits: \101 is 65, the letter A, while \777 would be 511 and does
    // not fit a byte, whose highest value is \377.
    const ParseCase cases[] = {
        {"", true, {}, nullptr},
        {"ABC", true, {'A', 'B', 'C'}, nullptr},
        {"\\r\\n\\t\\0", true, {'\r', '\n', '\t', 0}, nullptr},
        {"\\x1B\\x1b\\xA", true, {0x1B, 0x1B, 0x0A}, nullptr},
        {"\\x414", true, {0x41, '4'}, nullptr},  // two hex digits at most
        {"\\101\\0012", true, {'A', 0x01, '2'}, nullptr},  // three octal digits at most
        {"\\\\\\\"\\'\\?\\e\\a", true, {'\\', '"', '\'', '?', 0x1B, '\a'}, nullptr},
        {"AB\\", false, {}, "backslash ends"},
        {"\\q", false, {}, "unknown escape \\q"},
        {"\\xZZ", false, {}, "\\x needs a hex digit"},
        {"\\777", false, {}, "above \\377"},
    };
    for (const ParseCase& c : cases) {
        Bytes out;
        std::string error;
        EXPECT_EQ(ParseEscaped(c.input, out, error), c.ok) << c.input;
        // On refusal only a part of the message is compared, and out is not looked at.
        if (c.ok) EXPECT_EQ(out, c.expected) << c.input;
        else EXPECT_NE(error.find(c.error), std::string::npos) << c.input << ": " << error;
    }
}

// Spaces may stand between pairs but not inside one. Positions in messages count from 1: in "1 B"
// the space at position 2 is where the second digit was due.
TEST(ParseHex, PairsWithOptionalSpaces) {
    const ParseCase cases[] = {
        {"", true, {}, nullptr},
        {"1B42", true, {0x1B, 0x42}, nullptr},
        {"1b 42  ff", true, {0x1B, 0x42, 0xFF}, nullptr},
        {"1B4", false, {}, "two digits (at the end)"},
        {"1 B", false, {}, "two digits (at position 2)"},
        {"1G", false, {}, "'G' is not a hex digit (at position 2)"},
    };
    for (const ParseCase& c : cases) {
        Bytes out;
        std::string error;
        EXPECT_EQ(ParseHex(c.input, out, error), c.ok) << c.input;
        if (c.ok) EXPECT_EQ(out, c.expected) << c.input;
        else EXPECT_NE(error.find(c.error), std::string::npos) << c.input << ": " << error;
    }
}

TEST(ParseNumber, DecimalOrHexWithinRange) {
    struct Case {
        const char* input;
        uint32_t max;
        bool ok;
        uint32_t value;
    };
    // The limit itself is accepted and one above it refused. A minus sign is refused rather than
    // wrapped round, and a value too big for 32 bits must fail even when the limit is the largest
    // 32-bit number.
    const Case cases[] = {
        {"0", 255, true, 0},      {"255", 255, true, 255}, {"0x41", 255, true, 0x41}, {"0XfF", 255, true, 255},
        {"256", 255, false, 0},   {"0x100", 255, false, 0}, {"", 255, false, 0},      {"0x", 255, false, 0},
        {"-1", 255, false, 0},    {"12a", 255, false, 0},  {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"99999999999", 0xFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        // Starts at 7, which no case expects, so a parser that reports success without storing a
        // value is caught.
        uint32_t value = 7;
        std::string error;
        EXPECT_EQ(ParseNumber(c.input, c.max, value, error), c.ok) << c.input;
        if (c.ok) EXPECT_EQ(value, c.value) << c.input;
        else EXPECT_FALSE(error.empty());
    }
    std::string error;
    uint32_t value;
    ParseNumber("300", 255, value, error);
    EXPECT_EQ(error, "'300' is out of range (0 to 255)");
    ParseNumber("x", 255, value, error);
    EXPECT_EQ(error, "'x' is not a number");
}

TEST(Escaped, GivesEveryByteBackThroughParseEscaped) {
    Bytes all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<uint8_t>(byte));
    // The byte before it is 0xFF, so the text ends in \xFFA. That reads back correctly only
    // because the parser takes at most two hex digits.
    all.push_back('A');  // a hex digit right after an escape stays apart
    const std::string escaped = Escaped(all);
    Bytes back;
    std::string error;
    ASSERT_TRUE(ParseEscaped(escaped, back, error)) << error;
    EXPECT_EQ(back, all);
    // Bytes with a short escape use it, and the others outside printable ASCII fall back on \x
    // with two upper-case digits.
    EXPECT_EQ(Escaped({'a', '\r', '\n', 0x1B, '"', 0xFF}), "a\\r\\n\\e\\\"\\xFF");
}

TEST(Formats, HexAndPrintable) {
    EXPECT_EQ(HexString({}), "");
    EXPECT_EQ(HexString({0x1B, 0x42, 0x0D}), "1B 42 0D");
    // Space and tilde are the two ends of the printable range, so both borders are covered.
    EXPECT_TRUE(AllPrintable({'A', ' ', '~'}));
    EXPECT_FALSE(AllPrintable({'A', '\r'}));
    EXPECT_FALSE(AllPrintable({0x80}));
}

TEST(Formats, JsonHoldsEveryByteAsLatin1) {
    Bytes all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<uint8_t>(byte));
    // Through JSON text and back: each byte is the code point of its number.
    const Json parsed = Json::parse(JsonLine(Json{{"s", Latin1Json(all)}}));
    Bytes back;
    ASSERT_TRUE(BytesFromLatin1(parsed["s"].get<std::string>(), back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(JsonLine(Latin1Json({'"', '\\', '\r', 0x00, 0xE9})), "\"\\\"\\\\\\r\\u0000\\u00e9\"");
    EXPECT_EQ(JsonLine(Latin1Json(std::string("caf\xE9"))), "\"caf\\u00e9\"");
    // A string that is not UTF-8 does not stop the line.
    EXPECT_EQ(JsonLine(Json(std::string("caf\xE9"))), "\"caf\\ufffd\"");
    // Above U+00FF (here U+20AC) a string has no bytes.
    EXPECT_FALSE(BytesFromLatin1("\xE2\x82\xAC", back));
    // The first byte of a two-byte UTF-8 sequence with nothing after it is refused as well.
    EXPECT_FALSE(BytesFromLatin1("\xC3", back));
}

}  // namespace
}  // namespace kro::text
