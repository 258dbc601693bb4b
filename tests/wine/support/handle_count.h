// How many handles the process holds. Wine reads GetProcessHandleCount as
// 0; a new handle takes the lowest free slot, so the value of a freshly
// created one shows the count (four to a slot).
#pragma once

#include <windows.h>

#include <cstdint>

namespace kro::test {

inline uintptr_t FreshHandleValue() {
    const HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const auto value = reinterpret_cast<uintptr_t>(probe);
    CloseHandle(probe);
    return value;
}

}  // namespace kro::test
