// The one record of the library per process: the open session, its port or
// port-access library, the keyboard hook and the keystroke capture.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kro {

using IsInpOutDriverOpenFn = BOOL(__stdcall*)();
using Inp32Fn = short(__stdcall*)(short port);
using Out32Fn = void(__stdcall*)(short port, short value);

constexpr size_t kCaptureSize = 2048;
// "\\.\" and a port name of up to 123 characters, with its terminating zero.
constexpr size_t kDevicePathSize = 128;
constexpr size_t kDevicePrefixLength = 4;
constexpr size_t kPortNameSize = kDevicePathSize - kDevicePrefixLength;

struct SessionState {
    uint8_t SessionOpen = 0;
    HANDLE PortHandle = INVALID_HANDLE_VALUE;
    char DevicePath[kDevicePathSize] = {};
    char PortName[kPortNameSize] = {};  // as the open was given it, for the firmware update's reopening
    DCB SavedLineSettings{};
    OVERLAPPED WriteOverlapped{};
    OVERLAPPED ReadOverlapped{};
    HMODULE PortLibrary = nullptr;
    IsInpOutDriverOpenFn IsInpOutDriverOpen = nullptr;
    Inp32Fn Inp32 = nullptr;
    Out32Fn Out32 = nullptr;
    HHOOK HookHandle = nullptr;
    HMODULE ModuleHandle = nullptr;
    uint8_t CaptureBuffer[kCaptureSize] = {};
    int32_t CaptureCount = 0;
    std::atomic<uint8_t> CaptureDone{0};
};

SessionState& Session();

// The session test of the commands that need an open session.
bool SessionIsOpen();

// Closes the port, releases the port-access library and removes the hook:
// CloseKROService, and an unload by FreeLibrary.
void EndSession();

// Writes one line to the debugger output, exactly as given.
void DebugLine(const char* text);

}  // namespace kro
