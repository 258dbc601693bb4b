/*
 * Turns a reader's settings into an indented JSON profile and reads such a profile back.
 * DumpProfile writes the complete set of keys; ParseProfile needs just the format mark and leaves
 * an optional empty for a key that is absent, so "not asked for" stays distinct from zero. Both
 * directions go through tools::kAffixKeys, so an affix is known by its index there. A refusal
 * leaves its message in error and may leave out partly filled, so the caller must go by the
 * returned bool.
 */
#include "kro/profile.h"

#include <algorithm>

#include "common/json_bytes.h"
#include "common/parse_error.h"

namespace kro::profile {
namespace {

using text::Json;
using tools::Fail;

// The same bytes are written in two spellings. Whoever edits a dumped affix by hand must change
// both or delete one, because AffixValue refuses a pair that disagrees.
Json AffixJson(const text::Bytes& bytes) {
    Json entry;
    entry["text"] = text::Latin1Json(bytes);
    entry["hex"] = text::HexString(bytes);
    return entry;
}

// The range is checked in long long before narrowing, so 256 is refused instead of wrapping to 0.
// A fraction, 1.0 included, is no integer here, and a number above the signed 64-bit range turns
// negative in the conversion and is refused too. On failure out keeps its value.
bool ByteValue(const Json& value, const std::string& key, uint8_t& out, std::string& error) {
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 0xFF) {
        return Fail(error, "profile: '" + key + "' must be a whole number from 0 to 255");
    }
    out = static_cast<uint8_t>(value.get<long long>());
    return true;
}

bool AffixValue(const Json& value, const std::string& key, text::Bytes& out, std::string& error) {
    if (!value.is_object()) return Fail(error, "profile: '" + key + "' must be an object with text or hex");
    // Optionals keep a missing string apart from an empty one: {"text": ""} asks for an affix of
    // no bytes, while {} is refused after the loop.
    std::optional<text::Bytes> from_text, from_hex;
    for (const auto& [name, field] : value.items()) {
        const std::string field_key = key + "." + name;
        if (name != "text" && name != "hex") return Fail(error, "profile: unknown key '" + field_key + "'");
        if (!field.is_string()) return Fail(error, "profile: '" + field_key + "' must be a string");
        text::Bytes bytes;
        std::string why;
        if (name == "text" && !text::BytesFromLatin1(field.get<std::string>(), bytes)) {
            return Fail(error, "profile: '" + field_key + "' holds a character above U+00FF (not Latin-1)");
        }
        if (name == "hex" && !text::ParseHex(field.get<std::string>(), bytes, why)) {
            return Fail(error, "profile: '" + field_key + "': " + why);
        }
        // The limit counts decoded bytes, not the JSON's own: U+00E9 takes two bytes there in
        // UTF-8 but counts as one here.
        if (bytes.size() > tools::kMaxAffixLength) {
            return Fail(error, "profile: '" + field_key + "' is " + std::to_string(bytes.size()) +
                                   " bytes; the reader keeps at most " + std::to_string(tools::kMaxAffixLength));
        }
        (name == "text" ? from_text : from_hex) = bytes;
    }
    if (!from_text && !from_hex) return Fail(error, "profile: '" + key + "' needs text or hex");
    // The decoded bytes are compared, not the spellings, so text "A" with hex "41" agrees.
    if (from_text && from_hex && *from_text != *from_hex) {
        return Fail(error, "profile: '" + key + "': text and hex disagree");
    }
    out = from_text ? *from_text : *from_hex;
    return true;
}

}  // namespace

const char kFormat[] = "kro-profile/1";

std::string DumpProfile(const Settings& settings) {
    Json json;
    json["format"] = kFormat;
    json["status"] = settings.status;
    json["uart"] = settings.uart;
    json["idcode"] = Json::array({settings.idcode[0], settings.idcode[1]});
    Json affixes = Json::object();
    for (size_t i = 0; i < tools::kAffixCount; ++i) affixes[tools::kAffixKeys[i]] = AffixJson(settings.affixes[i]);
    json["affixes"] = affixes;
    json["hardware"] = text::Latin1Json(settings.hardware);
    json["firmware"] = text::Latin1Json(settings.firmware);
    return json.dump(2, ' ', true) + "\n";
}

bool ParseProfile(const std::string& text, Profile& out, std::string& error) {
    // Nothing of an earlier parse may remain, since a filled optional means that the profile asked
    // for that setting.
    out = Profile{};
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& refused) {
        // refused.byte counts from 1 to the byte the parser stopped at; its
        // text is "[json.exception.parse_error.101] parse error at line L,
        // column C: WHY", where C can be off after a line end.
        const size_t end = std::min<size_t>(refused.byte, text.size() + 1);
        const size_t line_start = end < 2 ? 0 : text.rfind('\n', end - 2) + 1;  // npos + 1 is 0: the first line
        const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + (end == 0 ? 0 : end - 1), '\n'));
        const std::string what = refused.what();
        // Cuts off the library's own position, given above more exactly, and keeps its reason. Its
        // bracketed tag spells parse_error with an underscore, so this search passes over it.
        const size_t why = what.find(": ", what.find("parse error"));
        return Fail(error, "profile: not JSON: line " + std::to_string(line) + ", column " + std::to_string(end - line_start) +
                               (why == std::string::npos ? "" : ": " + what.substr(why + 2)));
    }
    if (!json.is_object()) return Fail(error, "profile: not a JSON object");
    // Tested ahead of the loop, so a profile of another format is refused as such and not for the
    // first key that is unknown here.
    if (!json.contains("format") || json["format"] != kFormat) {
        return Fail(error, std::string("profile: 'format' is not \"") + kFormat + "\"");
    }
    for (const auto& [key, value] : json.items()) {
        if (key == "format") continue;
        if (key == "hardware" || key == "firmware") {  // the firmware for information only
            if (!value.is_string()) return Fail(error, "profile: '" + key + "' must be a string");
            text::Bytes version;
            if (!text::BytesFromLatin1(value.get<std::string>(), version)) {
                return Fail(error, "profile: '" + key + "' holds a character above U+00FF (not Latin-1)");
            }
            // Profile has no field for the firmware, yet a malformed firmware string has already
            // refused the profile above.
            if (key == "hardware") out.hardware = version;
        } else if (key == "status" || key == "uart") {
            uint8_t byte = 0;
            if (!ByteValue(value, key, byte, error)) return false;
            (key == "status" ? out.status : out.uart) = byte;
        } else if (key == "idcode") {
            if (!value.is_array() || value.size() != 2) return Fail(error, "profile: 'idcode' must be an array of two numbers");
            // Filled aside first, so out.idcode is not set to a pair with one checked half.
            std::array<uint8_t, 2> pair{};
            for (size_t i = 0; i < 2; ++i) {
                if (!ByteValue(value[i], "idcode[" + std::to_string(i) + "]", pair[i], error)) return false;
            }
            out.idcode = pair;
        } else if (key == "affixes") {
            if (!value.is_object()) return Fail(error, "profile: 'affixes' must be an object");
            for (const auto& [name, entry] : value.items()) {
                // kAffixCount is one past the last index and stands for "no such name".
                size_t which = tools::kAffixCount;
                for (size_t i = 0; i < tools::kAffixCount; ++i) {
                    if (name == tools::kAffixKeys[i]) which = i;
                }
                if (which == tools::kAffixCount) return Fail(error, "profile: unknown key 'affixes." + name + "'");
                text::Bytes bytes;
                if (!AffixValue(entry, "affixes." + name, bytes, error)) return false;
                out.affixes[which] = bytes;
            }
        } else {
            return Fail(error, "profile: unknown key '" + key + "'");
        }
    }
    return true;
}

}  // namespace kro::profile
