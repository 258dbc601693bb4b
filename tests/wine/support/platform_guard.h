// For tests that swap entries of the library's platform table: the table as
// it was when the guard was made comes back when the guard goes, on every
// way out of the test.
#pragma once

#include "os/platform.h"

namespace kro::test {

class PlatformGuard {
public:
    PlatformGuard() : saved_(os::Platform()) {}
    ~PlatformGuard() { os::Platform() = saved_; }
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;

private:
    const os::PlatformCalls saved_;
};

}  // namespace kro::test
