// The serial transport's platform seam: the port, the image file, the clock
// and the debugger output, behind one table. Two backends fill it: Win32
// (platform_win32.cpp, over the Windows calls of os/win32_calls.h) and POSIX
// (platform_posix.cpp, termios). Production code always calls through
// Platform(); tests swap single entries to reach paths a real port cannot
// show (a refused line setting, a write that never ends, the tick counter
// about to wrap).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#endif

namespace kro::os {

#if defined(_WIN32)
// An open port: its handle, and the records of the transfers the library
// bounds itself on a session's (overlapped) handle.
struct PortDevice {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    HANDLE TransferDone = nullptr;  // a session's transfers' event
    bool IsOpen() const { return Handle != INVALID_HANDLE_VALUE && Handle != nullptr; }
    OVERLAPPED WriteOverlapped{};
    OVERLAPPED ReadOverlapped{};
};
// The driver's record of the line: read whole, changed in the fields the
// library sets, applied whole.
using LineRecord = DCB;
using FileHandle = HANDLE;
#else
// An open port: its descriptor (locked for exclusive use) and the bound of
// a blocking write, as a Windows handle carries its write time-outs.
struct PortDevice {
    int Descriptor = -1;
    bool IsOpen() const { return Descriptor >= 0; }
    uint32_t WriteBoundConstantMs = 0;
    uint32_t WriteBoundPerByteMs = 0;
};
// The terminal's settings and its baud, kept apart: a baud outside the
// POSIX speed constants is set by the backend's own means (on Linux termios2).
struct LineRecord {
    termios Terminal{};
    uint32_t Baud = 0;
};
using FileHandle = int;
#endif

enum class PortIo : uint8_t {
    kSession,   // a session's port, whose transfers the library bounds itself
    kBlocking,  // the firmware update's, whose writes block up to the write bound
};

// What a bounded transfer did.
struct Transfer {
    uint32_t count = 0;      // bytes moved
    bool timed_out = false;  // its bound passed and it was cancelled
};

struct PlatformCalls {
    // Opens the device for this process alone. False: nothing is held.
    bool (*OpenPort)(PortDevice& port, const char* device_path, PortIo io);
    void (*ClosePort)(PortDevice& port);
    bool (*ReadLine)(const PortDevice& port, LineRecord& line);
    bool (*ApplyLine)(const PortDevice& port, const LineRecord& line);
    // Reads return at once with what is queued; a blocking write ends after
    // constant_ms plus per_byte_ms for each byte.
    bool (*SetWriteBound)(PortDevice& port, uint32_t constant_ms, uint32_t per_byte_ms);
    // Drops what either queue holds.
    bool (*Purge)(const PortDevice& port);
    // A write the library bounds itself ends by limit_ms; with limit_ms 0
    // it blocks up to the port's write bound.
    Transfer (*Write)(PortDevice& port, const uint8_t* bytes, uint32_t size, uint32_t limit_ms);
    // Bytes received and not yet read; 0 when that cannot be told.
    uint32_t (*Queued)(const PortDevice& port);
    // Reads up to size bytes, ending by limit_ms.
    Transfer (*Read)(PortDevice& port, uint8_t* bytes, uint32_t size, uint32_t limit_ms);
    // Waits for what was written to leave, where the driver can tell.
    bool (*Flush)(const PortDevice& port);

    // The image file: a regular file, read from start to end. OpenImage
    // gives its size; ReadImage the bytes read, 0 at its end, -1 on an error.
    bool (*OpenImage)(const char* path, FileHandle& file, uint64_t& size);
    long (*ReadImage)(FileHandle file, uint8_t* bytes, uint32_t size);
    void (*CloseImage)(FileHandle file);

    // The error of the call that failed last on this thread (Windows error
    // codes, errno elsewhere), and setting it.
    uint32_t (*LastError)();
    void (*SetLastError)(uint32_t error);

    // A millisecond counter that wraps at 2^32.
    uint32_t (*TickCount)();
    void (*Sleep)(uint32_t ms);
    // One line to where the platform's debugger lines go.
    void (*DebugOutput)(const char* text);
};

// The table in force. Starts out holding the backend's functions.
PlatformCalls& Platform();

// The backend's functions, for tests that replace one entry and forward the rest.
const PlatformCalls& RealPlatform();

// The changes the library makes to a line record before applying it, the
// rest kept as the driver had it. A session's line: baud, 8 data bits, one
// stop bit, no flow control, and the parity code (0 None, 1 Odd, 2 Even) when
// there is one, the driver's parity otherwise. The loader's: baud, 8 data
// bits, no parity, one stop bit.
void SetSessionLine(LineRecord& line, uint32_t baud, const uint8_t* parity);
void SetLoaderLine(LineRecord& line, uint32_t baud);
// The flow control the firmware update gives a reconnected session's line
// back with its saved settings: none, RTS on, the XON/XOFF characters and
// limits at their usual values.
void SetRestoredFlowControl(LineRecord& line);

// The errors of an open refused before any call: a port name whose device
// path would not fit, and a missing text; and of a call refused because
// another is under way on its thread.
extern const uint32_t kErrorNameTooLong;
extern const uint32_t kErrorInvalidArgument;
extern const uint32_t kErrorBusy;

// The device path of a port name: "\\.\COM5" for COM5 on Windows, "/dev/ttyUSB0"
// for ttyUSB0 or /dev/ttyUSB0 elsewhere. False when it does not fit the buffer.
bool DevicePathOf(const char* port_name, char* path, uint32_t path_size);

}  // namespace kro::os

namespace kro {

// Writes one line to the debugger output, exactly as given (os/debug_lines.h).
void DebugLine(const char* text);

}  // namespace kro
