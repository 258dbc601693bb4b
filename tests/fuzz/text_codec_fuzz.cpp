// The text codec: escapes, hex and Latin-1 JSON give any bytes back, the
// parsers take any text without harm, and what they accept writes back to
// the same bytes.
#include <string>

#include "common/json_bytes.h"
#include "common/text_codec.h"
#include "fuzz_check.h"

using kro::text::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes bytes(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;

    Bytes back;
    FUZZ_CHECK(kro::text::ParseEscaped(kro::text::Escaped(bytes), back, error));
    FUZZ_CHECK(back == bytes);
    back.clear();
    FUZZ_CHECK(kro::text::ParseHex(kro::text::HexString(bytes), back, error));
    FUZZ_CHECK(back == bytes);
    back.clear();
    const kro::text::Json json = kro::text::Latin1Json(bytes);
    FUZZ_CHECK(kro::text::BytesFromLatin1(json.get<std::string>(), back) && back == bytes);
    for (const char c : kro::text::JsonLine(json)) FUZZ_CHECK(c >= 0x20 && c < 0x7F);

    Bytes parsed;
    if (kro::text::ParseEscaped(text, parsed, error)) {
        Bytes again;
        FUZZ_CHECK(kro::text::ParseEscaped(kro::text::Escaped(parsed), again, error) && again == parsed);
    }
    parsed.clear();
    if (kro::text::ParseHex(text, parsed, error)) {
        Bytes again;
        FUZZ_CHECK(kro::text::ParseHex(kro::text::HexString(parsed), again, error) && again == parsed);
    }
    uint32_t number = 0;
    const uint32_t max = size > 0 ? data[0] * 1000u : 0xFFFFFFFFu;
    if (kro::text::ParseNumber(text, max, number, error)) FUZZ_CHECK(number <= max);
    return 0;
}
