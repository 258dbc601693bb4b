// Time limits on the 32-bit millisecond tick counter. The difference is
// taken unsigned, so a wait stays right across the counter's wrap-around.
// Two edges, each named for its rule: the serial transport's polls end only
// once the limit is passed; the PS/2 waits end as soon as it is reached.
// Pure: no platform headers.
#pragma once

#include <cstdint>

namespace kro {

// More than limit_ms have gone by since start_tick.
constexpr bool TickLimitPassed(uint32_t now_tick, uint32_t start_tick, uint32_t limit_ms) {
    return static_cast<uint32_t>(now_tick - start_tick) > limit_ms;
}

// limit_ms or more have gone by since start_tick.
constexpr bool TickLimitReached(uint32_t now_tick, uint32_t start_tick, uint32_t limit_ms) {
    return static_cast<uint32_t>(now_tick - start_tick) >= limit_ms;
}

}  // namespace kro
