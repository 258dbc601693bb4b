// Byte strings in JSON: each byte is the code point of the same number
// (U+0000 to U+00FF, Latin-1), so that any byte string round-trips.
// Pure: tested natively.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/text_codec.h"

namespace kro::text {

using Json = nlohmann::ordered_json;

Json Latin1Json(const Bytes& bytes);
// Text in the ANSI code page (messages, names typed by the user), byte by byte.
Json Latin1Json(std::string_view text);

// The bytes of a JSON string (as nlohmann holds it, UTF-8); false when it
// holds a code point above U+00FF.
bool BytesFromLatin1(const std::string& utf8, Bytes& out);

// One line of JSON, pure ASCII: anything else is \u-escaped. A string that
// is not UTF-8 (one not made by Latin1Json) gets U+FFFD; it never throws.
std::string JsonLine(const Json& json);

}  // namespace kro::text
