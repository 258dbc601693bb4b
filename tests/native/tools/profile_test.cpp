// Reader profiles: what a dump writes is what apply reads, and every bad
// profile is refused whole, naming its key.
#include <gtest/gtest.h>

#include "kro/profile.h"

namespace kro::profile {
namespace {

// Fills the settings with values that are hard to write as JSON, dumps them, and expects the
// parser to give back the same bytes.
TEST(Profile, DumpReadsBackAsTheSameSettings) {
    Settings settings;
    settings.status = 0x41;
    settings.uart = 0xFF;
    settings.idcode = {0x12, 0x00};
    // The index as first byte makes each affix different, so two swapped keys would show. The
    // quote needs escaping in JSON text, and 0xE9 lies outside ASCII.
    for (size_t i = 0; i < tools::kAffixCount; ++i) settings.affixes[i] = {static_cast<uint8_t>(i), 0x0D, 0xE9, '"'};
    // 255 bytes is the longest affix a profile may hold, so this one must still pass; the 256
    // bytes refused further down are one too many.
    settings.affixes[5] = text::Bytes(255, 0xFF);
    settings.hardware = {'H', 'W'};
    settings.firmware = {'F', 0xFC};
    const std::string text = DumpProfile(settings);
    EXPECT_NE(text.find("\"format\": \"kro-profile/1\""), std::string::npos) << text;
    // This is affix 0: its index 00, then 0D, E9 and 22 for the quote. The dump separates hex
    // bytes with spaces, and the parser must accept them.
    EXPECT_NE(text.find("\"hex\": \"00 0D E9 22\""), std::string::npos) << text;
    Profile profile;
    std::string error;
    ASSERT_TRUE(ParseProfile(text, profile, error)) << error;
    EXPECT_EQ(profile.status, 0x41);
    EXPECT_EQ(profile.uart, 0xFF);
    EXPECT_EQ(profile.idcode, (std::array<uint8_t, 2>{0x12, 0x00}));
    for (size_t i = 0; i < tools::kAffixCount; ++i) EXPECT_EQ(profile.affixes[i], settings.affixes[i]) << i;
    EXPECT_EQ(profile.hardware, (text::Bytes{'H', 'W'}));  // apply checks it against the reader's
}

// Every key but format may be left out. A missing one stays an empty optional, which lets a caller
// tell "not given" from a given 0 or an empty string.
TEST(Profile, EveryKeyIsOptional) {
    Profile profile;
    std::string error;
    ASSERT_TRUE(ParseProfile(R"({"format": "kro-profile/1", "affixes": {"post_ps2": {"hex": "0D0A"}}})", profile, error)) << error;
    EXPECT_FALSE(profile.status);
    EXPECT_FALSE(profile.idcode);
    EXPECT_FALSE(profile.hardware);
    // The key post_ps2 belongs to index 4, so this also pins the order of the affix names. The hex
    // has no spaces here, unlike in a dump.
    EXPECT_EQ(profile.affixes[4], (text::Bytes{0x0D, 0x0A}));
    EXPECT_FALSE(profile.affixes[0]);
    // Text and hex may both be given if they mean the same bytes. The raw string leaves \r to the
    // JSON parser, which turns it into the one byte 0D.
    ASSERT_TRUE(ParseProfile(R"({"format": "kro-profile/1", "affixes": {"pre": {"text": "\r", "hex": "0D"}}})", profile, error)) << error;
    EXPECT_EQ(profile.affixes[0], (text::Bytes{0x0D}));
}

TEST(Profile, BadProfilesNameTheirKey) {
    // 256 times "41" makes 512 hex digits, or 256 bytes, the shortest affix that is too long.
    const std::string long_hex = [] {
        std::string hex;
        for (int i = 0; i < 256; ++i) hex += "41";
        return hex;
    }();
    // The first two errors carry the JSON parser's own wording, so they depend on that library.
    // Their columns count from 1: the first text has 27 characters and ends at column 28; in the
    // second, 0 is a whole number by itself and the 7 at column 14 is unexpected. The position in
    // a hex error also counts from 1, while the index in 'idcode[1]' counts from 0.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"{\"format\": \"kro-profile/1\",",
         "profile: not JSON: line 1, column 28: syntax error while parsing object key - unexpected end of input; expected string literal"},
        {"{\n  \"format\": \"kro-profile/1\",\n  \"status\": 07\n}",
         "profile: not JSON: line 3, column 14: syntax error while parsing object - unexpected number literal; expected '}'"},
        {"[1, 2]", "profile: not a JSON object"},
        {R"({"status": 1})", "profile: 'format' is not \"kro-profile/1\""},
        {R"({"format": "kro-profile/2"})", "profile: 'format' is not \"kro-profile/1\""},
        {R"({"format": "kro-profile/1", "colour": 1})", "profile: unknown key 'colour'"},
        {R"({"format": "kro-profile/1", "status": 256})", "profile: 'status' must be a whole number from 0 to 255"},
        {R"({"format": "kro-profile/1", "uart": -1})", "profile: 'uart' must be a whole number from 0 to 255"},
        {R"({"format": "kro-profile/1", "uart": 1.5})", "profile: 'uart' must be a whole number from 0 to 255"},
        {R"({"format": "kro-profile/1", "uart": "7"})", "profile: 'uart' must be a whole number from 0 to 255"},
        {R"({"format": "kro-profile/1", "idcode": [1]})", "profile: 'idcode' must be an array of two numbers"},
        {R"({"format": "kro-profile/1", "idcode": [1, 300]})", "profile: 'idcode[1]' must be a whole number from 0 to 255"},
        {R"({"format": "kro-profile/1", "affixes": {"middle": {"hex": ""}}})", "profile: unknown key 'affixes.middle'"},
        {R"({"format": "kro-profile/1", "affixes": {"pre": {"hex": "0G"}}})", "profile: 'affixes.pre.hex': 'G' is not a hex digit (at position 2)"},
        {R"({"format": "kro-profile/1", "affixes": {"pre": {"text": "\u20ac"}}})", "profile: 'affixes.pre.text' holds a character above U+00FF (not Latin-1)"},
        {R"({"format": "kro-profile/1", "affixes": {"pre": {"text": "a", "hex": "62"}}})", "profile: 'affixes.pre': text and hex disagree"},
        {R"({"format": "kro-profile/1", "affixes": {"pre": {}}})", "profile: 'affixes.pre' needs text or hex"},
        {R"({"format": "kro-profile/1", "affixes": {"pre": {"hex": ")" + long_hex + R"("}}})", "profile: 'affixes.pre.hex' is 256 bytes; the reader keeps at most 255"},
        {R"({"format": "kro-profile/1", "affixes": {"pre": {"hex": "", "size": 0}}})", "profile: unknown key 'affixes.pre.size'"},
        {R"({"format": "kro-profile/1", "hardware": 5})", "profile: 'hardware' must be a string"},
        {R"({"format": "kro-profile/1", "hardware": "\u20ac"})", "profile: 'hardware' holds a character above U+00FF (not Latin-1)"},
    };
    // Each case gets a new profile and error string, so no message can be left over from the case
    // before.
    for (const auto& c : cases) {
        Profile profile;
        std::string error;
        EXPECT_FALSE(ParseProfile(c.text, profile, error)) << c.text;
        // Compares the whole message, not a part of it, since the full path of the key, such as
        // affixes.pre.hex, is what leads a user to the bad entry.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
}  // namespace kro::profile
