#include "serial/line_settings.h"

#include <cstdlib>
#include <cstring>

namespace kro {

uint32_t BaudFromText(const char* text) {
    // strtol rather than atoi: same value for every in-range text, and a
    // defined one (saturated) for an out-of-range one.
    return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

std::optional<uint8_t> ParityFromText(const char* text) {
    static const char* const kWords[] = {"None", "Odd", "Even"};
    for (uint8_t code = 0; code < 3; ++code) {
        if (std::strcmp(text, kWords[code]) == 0) return code;
    }
    return std::nullopt;
}

}  // namespace kro
