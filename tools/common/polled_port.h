// Windows only (the rest of common/ is pure): a COM port opened for the
// reader's side, as kro-sim and the tests' reader simulator serve it.
#pragma once

#include <windows.h>

#include <string>

namespace kro::tools {

// Opens COMn (through the \\.\ form, which ports above COM9 need) for
// blocking I/O whose reads return as soon as bytes are there, or after
// read_wait_ms with none; a write gives up after write_limit_ms (0: never).
// INVALID_HANDLE_VALUE if the port cannot be opened.
inline HANDLE OpenPolledPort(const std::string& name, DWORD read_wait_ms, DWORD write_limit_ms = 0) {
    const std::string path = "\\\\.\\" + name;
    const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = read_wait_ms;
    timeouts.WriteTotalTimeoutConstant = write_limit_ms;
    SetCommTimeouts(port, &timeouts);
    return port;
}

}  // namespace kro::tools
