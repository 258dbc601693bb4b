// For tests that swap entries of the library's platform tables (the
// transport's seam and the Windows calls under it): the tables as they were
// when the guard was made come back when the guard goes, on every way out
// of the test.
#pragma once

#include "os/platform.h"
#include "os/win32_calls.h"

namespace kro::test {

class PlatformGuard {
public:
    PlatformGuard() : saved_(os::Platform()), saved_win32_(os::Win32()) {}
    ~PlatformGuard() {
        os::Platform() = saved_;
        os::Win32() = saved_win32_;
    }
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;

private:
    const os::PlatformCalls saved_;
    const os::Win32Calls saved_win32_;
};

}  // namespace kro::test
