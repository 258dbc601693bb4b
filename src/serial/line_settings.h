// Decoding the caller's baud and parity texts. Pure: no platform headers.
#pragma once

#include <cstdint>
#include <optional>

namespace kro {

// Decimal text as a C runtime reads it: leading white space, an optional
// sign, digits up to the first other character; no digits gives 0.
uint32_t BaudFromText(const char* text);

// "None" 0, "Odd" 1, "Even" 2, matched whole and case-sensitive; any other
// text gives no value, so the driver's parity stays.
std::optional<uint8_t> ParityFromText(const char* text);

}  // namespace kro
