// The two tick-limit rules, at their edges and across the counter's wrap.
#include <gtest/gtest.h>

#include <cstdint>

#include "os/tick_limit.h"

namespace kro {
namespace {

struct Case {
    uint32_t now, start, limit;
    bool reached;  // limit_ms or more have gone by
    bool passed;   // more than limit_ms have gone by
};

TEST(TickLimit, ReachedAtTheLimitPassedOnlyAfterItEvenAcrossTheWrap) {
    const Case cases[] = {
        {1000, 1000, 3000, false, false},
        {3999, 1000, 3000, false, false},
        {4000, 1000, 3000, true, false},  // the edge: reached, not passed
        {4001, 1000, 3000, true, true},
        {0xFFFFFFF0u, 0xFFFFFFF0u, 5000, false, false},
        {0x00000010u, 0xFFFFFFF0u, 5000, false, false},  // 32 ms after the wrap
        {5000 - 0x10 - 1, 0xFFFFFFF0u, 5000, false, false},
        {5000 - 0x10, 0xFFFFFFF0u, 5000, true, false},
        {5000 - 0x10 + 1, 0xFFFFFFF0u, 5000, true, true},
        {0xFFFFFFFFu, 0x00000000u, 0xFFFFFFFEu, true, true},  // the longest span
        {7, 7, 0, true, false},  // a zero limit is reached at once, passed a tick later
        {8, 7, 0, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TickLimitReached(c.now, c.start, c.limit), c.reached) << c.now << " " << c.start;
        EXPECT_EQ(TickLimitPassed(c.now, c.start, c.limit), c.passed) << c.now << " " << c.start;
    }
}

}  // namespace
}  // namespace kro
