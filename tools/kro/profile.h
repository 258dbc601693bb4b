// Reader profiles for `kro config dump` and `kro config apply`: every
// setting of a reader as one JSON object, "format": "kro-profile/1".
// Pure: tested natively.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/affixes.h"
#include "common/text_codec.h"

namespace kro::profile {

extern const char kFormat[];  // "kro-profile/1"

// What a dump reads from the reader.
struct Settings {
    uint8_t status = 0;
    uint8_t uart = 0;
    std::array<uint8_t, 2> idcode = {0, 0};
    std::array<text::Bytes, tools::kAffixCount> affixes;  // in the order of tools::kAffixKeys
    text::Bytes hardware, firmware;
};

// The profile's text, indented, ending in a line feed.
std::string DumpProfile(const Settings& settings);

// What a profile asks for: every key is optional.
struct Profile {
    std::optional<uint8_t> status, uart;
    std::optional<std::array<uint8_t, 2>> idcode;
    std::array<std::optional<text::Bytes>, tools::kAffixCount> affixes;
    std::optional<text::Bytes> hardware;  // the reader's it was dumped from: apply checks it
};

// The whole profile is checked before any of it is used: false, with one
// line naming the offending key, for text that is not JSON (with the line
// and column where the parser stopped), another format,
// an unknown key, a value out of range, a string over 255 bytes, or text
// and hex of one string that disagree.
bool ParseProfile(const std::string& text, Profile& out, std::string& error);

}  // namespace kro::profile
