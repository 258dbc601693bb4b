// The one record of the library per process: whether a session is open, the
// library's own module, and the state of each transport. Every piece of the
// library's state lives here; each transport's functions are handed the
// part they own. Nothing of it is shared between processes.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os/platform.h"

namespace kro {

// "\\.\" and a port name of up to 123 characters, with its terminating zero
// (on POSIX, "/dev/" and the name, or the name as a path).
constexpr size_t kDevicePathSize = 128;
constexpr size_t kDevicePrefixLength = 4;
constexpr size_t kPortNameSize = kDevicePathSize - kDevicePrefixLength;

constexpr size_t kCaptureSize = 2048;


// The serial port of a serial-mode session (serial/serial_port.h).
struct SerialPortState {
    // Process-wide, and so used by one exchange at a time: the exports run
    // under the call lock, and no transfer outlives the call that began it.
    os::PortDevice Port;
    char DevicePath[kDevicePathSize] = {};  // kept once a session has ended
    char PortName[kPortNameSize] = {};      // as the open was given it
    bool FrameSent = false;      // since the port was opened
    uint32_t LastFrameTick = 0;  // when the last frame's write ended
};

#if defined(_WIN32)
using LibraryModule = HMODULE;
using IsInpOutDriverOpenFn = BOOL(__stdcall*)();
using Inp32Fn = short(__stdcall*)(short port);
using Out32Fn = void(__stdcall*)(short port, short value);

// The keyboard line of a PS/2-mode session: the port-access library
// (ps2/port_io.h), the keyboard hook and what it captures (ps2/key_capture_hook.h).
struct Ps2LineState {
    HMODULE PortLibrary = nullptr;
    IsInpOutDriverOpenFn IsInpOutDriverOpen = nullptr;
    Inp32Fn Inp32 = nullptr;
    Out32Fn Out32 = nullptr;
    HHOOK HookHandle = nullptr;
    uint8_t CaptureBuffer[kCaptureSize] = {};
    int32_t CaptureCount = 0;
    std::atomic<uint8_t> CaptureDone{0};
    // Set by an exchange for its whole length, cleared by it on every path.
    std::atomic<bool> ExchangeUnderWay{false};
};

// The lock that lets one export run at a time (api/one_call.h). An SRW lock
// is static data: nothing to create at load or release at unload.
struct CallLockState {
    SRWLOCK Lock = SRWLOCK_INIT;
    std::atomic<DWORD> HolderThread{0};  // 0 when free; thread ids are never 0
};
#else
using LibraryModule = void*;

// No port-access library exists on POSIX: a PS/2 session never opens
// (ps2/ps2_unavailable.cpp), so its line holds nothing.
struct Ps2LineState {};

// A statically initialised mutex: nothing to create or release.
struct CallLockState {
    pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<uintptr_t> HolderThread{0};  // 0 when free; see api/one_call.h
};
#endif

struct SessionState {
    CallLockState CallLock;
    uint8_t SessionOpen = 0;
    LibraryModule ModuleHandle = nullptr;  // the library's own, for the keyboard hook
    SerialPortState Serial;
    Ps2LineState Ps2;
};

SessionState& Session();

// The session test of the commands that need an open session.
bool SessionIsOpen();

}  // namespace kro
