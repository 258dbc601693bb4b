// Milliseconds on the performance counter, finer than the tick count's steps
// (about 16 ms under Wine): for delays that matter to the millisecond.
#pragma once

#include <windows.h>

namespace kro::tools {

inline double MonotonicMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace kro::tools
