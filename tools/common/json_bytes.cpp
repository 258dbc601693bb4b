/*
 * Carries arbitrary bytes through JSON strings, which nlohmann holds as UTF-8: Latin1Json widens
 * each byte from 0x80 up to two, and BytesFromLatin1 undoes it.
 */
#include "common/json_bytes.h"

namespace kro::text {

Json Latin1Json(const Bytes& bytes) {
    return Latin1Json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Json Latin1Json(std::string_view text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            utf8 += static_cast<char>(byte);
        } else {
            // 0xE9 becomes C3 A9: the top two bits go in the first byte, the low six in the
            // second.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return Json(utf8);
}

// On false, out keeps the bytes decoded before the bad sequence.
bool BytesFromLatin1(const std::string& utf8, Bytes& out) {
    out.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<uint8_t>(utf8[i]);
        if (byte < 0x80) {
            out.push_back(byte);
            continue;
        }
        // Two-byte sequences C2 80 to C3 BF are U+0080 to U+00FF; anything
        // longer is above U+00FF.
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 == utf8.size()) return false;
        const auto next = static_cast<uint8_t>(utf8[++i]);
        if ((next & 0xC0) != 0x80) return false;
        out.push_back(static_cast<uint8_t>(((byte & 0x1F) << 6) | (next & 0x3F)));
    }
    return true;
}

// Indent -1 puts no line breaks between elements, and those inside strings are escaped.
std::string JsonLine(const Json& json) { return json.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace kro::text
