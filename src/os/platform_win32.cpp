// The Win32 backend of the platform seam: every entry is the Windows calls
// the library has always made, in the same order and with the same
// arguments, made through the table of os/win32_calls.h.
#include <cstdio>

#include "os/platform.h"
#include "os/tick_limit.h"
#include "os/win32_calls.h"

namespace kro::os {
namespace {

const Win32Calls kRealWin32 = {
    ::CreateFileA,  ::CloseHandle, ::SetupComm,   ::SetCommTimeouts,     ::GetCommState,
    ::SetCommState, ::PurgeComm,   ::ClearCommError, ::WriteFile,        ::ReadFile,
    ::GetOverlappedResult, ::CancelIo, ::GetLastError, ::SetLastError, ::FlushFileBuffers, ::GetTickCount,
    ::Sleep,        ::OutputDebugStringA, ::GetFileType, ::GetFileSizeEx, ::WaitForSingleObject,
};

Win32Calls g_win32 = kRealWin32;

constexpr DWORD kQueueSize = 2048;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

bool LimitPassed(DWORD start, DWORD limit_ms) { return TickLimitPassed(Win32().GetTickCount(), start, limit_ms); }

// An overlapped transfer still under way when its poll ends is cancelled and
// its completion awaited, so the driver never touches the caller's buffer or
// the frame after we return.
void CancelAndAwait(HANDLE port, OVERLAPPED* overlapped) {
    const auto& os = Win32();
    os.CancelIo(port);
    DWORD transferred = 0;
    os.GetOverlappedResult(port, overlapped, &transferred, TRUE);
}

// Waits for a pending overlapped transfer until it completes or limit_ms
// pass. The wait blocks on the transfer's event for the time that is left,
// so it spins no core; the tick counter decides when the bound has passed.
Transfer AwaitPending(HANDLE port, OVERLAPPED* overlapped, DWORD limit_ms) {
    const auto& os = Win32();
    DWORD transferred = 0;
    const DWORD start = os.GetTickCount();
    while (!os.GetOverlappedResult(port, overlapped, &transferred, FALSE)) {
        if (LimitPassed(start, limit_ms)) {
            CancelAndAwait(port, overlapped);
            return Transfer{0, true};
        }
        const DWORD spent = os.GetTickCount() - start;
        os.WaitForSingleObject(overlapped->hEvent, spent < limit_ms ? limit_ms - spent + 1 : 1);
    }
    return Transfer{transferred, false};
}

bool OpenPort(PortDevice& port, const char* device_path, PortIo io) {
    const auto& os = Win32();
    const DWORD flags = io == PortIo::kSession ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED : 0;
    port.Handle = os.CreateFileA(device_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (port.Handle == INVALID_HANDLE_VALUE) return false;
    if (io == PortIo::kSession) {
        os.SetupComm(port.Handle, kQueueSize, kQueueSize);
        // Set by the driver when a transfer ends. Not one of the port's
        // calls: it is made and closed beside them, directly.
        port.TransferDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    return true;
}

void ClosePort(PortDevice& port) {
    if (port.Handle != INVALID_HANDLE_VALUE) Win32().CloseHandle(port.Handle);
    if (port.TransferDone != nullptr) ::CloseHandle(port.TransferDone);
    port.Handle = INVALID_HANDLE_VALUE;
    port.TransferDone = nullptr;
}

bool ReadLine(const PortDevice& port, LineRecord& line) {
    line = DCB{};
    line.DCBlength = sizeof line;
    return Win32().GetCommState(port.Handle, &line) != FALSE;
}

bool ApplyLine(const PortDevice& port, const LineRecord& line) {
    LineRecord applied = line;
    return Win32().SetCommState(port.Handle, &applied) != FALSE;
}

bool SetWriteBound(PortDevice& port, uint32_t constant_ms, uint32_t per_byte_ms) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = per_byte_ms;
    timeouts.WriteTotalTimeoutConstant = constant_ms;
    return Win32().SetCommTimeouts(port.Handle, &timeouts) != FALSE;
}

bool Purge(const PortDevice& port) { return Win32().PurgeComm(port.Handle, kPurgeAll) != FALSE; }

Transfer Write(PortDevice& port, const uint8_t* bytes, uint32_t size, uint32_t limit_ms) {
    const auto& os = Win32();
    DWORD written = 0;
    if (limit_ms == 0) {
        // Blocks in the driver up to the handle's write time-outs.
        const bool done = os.WriteFile(port.Handle, bytes, size, &written, nullptr) != FALSE;
        return Transfer{done ? written : 0, false};
    }
    OVERLAPPED& overlapped = port.WriteOverlapped;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = port.TransferDone;
    os.ClearCommError(port.Handle, nullptr, nullptr);
    if (os.WriteFile(port.Handle, bytes, size, &written, &overlapped)) return Transfer{written, false};
    if (os.GetLastError() != ERROR_IO_PENDING) return Transfer{0, false};
    return AwaitPending(port.Handle, &overlapped, limit_ms);
}

uint32_t Queued(const PortDevice& port) {
    COMSTAT status{};
    DWORD errors = 0;
    return Win32().ClearCommError(port.Handle, &errors, &status) ? status.cbInQue : 0;
}

Transfer Read(PortDevice& port, uint8_t* bytes, uint32_t size, uint32_t limit_ms) {
    const auto& os = Win32();
    OVERLAPPED& overlapped = port.ReadOverlapped;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = port.TransferDone;
    DWORD transferred = 0;
    if (os.ReadFile(port.Handle, bytes, size, &transferred, &overlapped)) return Transfer{transferred, false};
    if (os.GetLastError() != ERROR_IO_PENDING) return Transfer{0, false};
    return AwaitPending(port.Handle, &overlapped, limit_ms);
}

bool Flush(const PortDevice& port) { return Win32().FlushFileBuffers(port.Handle) != FALSE; }

// Shared for reading only, so no other program can write the image while it
// streams, and one that has it open for writing keeps it from being opened.
bool OpenImage(const char* path, FileHandle& file, uint64_t& size) {
    const auto& os = Win32();
    file = os.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    if (os.GetFileType(file) != FILE_TYPE_DISK || !os.GetFileSizeEx(file, &length) || length.QuadPart < 0) {
        os.CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        return false;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

long ReadImage(FileHandle file, uint8_t* bytes, uint32_t size) {
    DWORD got = 0;
    return Win32().ReadFile(file, bytes, size, &got, nullptr) ? static_cast<long>(got) : -1;
}

void CloseImage(FileHandle file) { Win32().CloseHandle(file); }

uint32_t LastError() { return Win32().GetLastError(); }
void SetLastError(uint32_t error) { Win32().SetLastError(error); }

uint32_t TickCount() { return Win32().GetTickCount(); }
void Sleep(uint32_t ms) { Win32().Sleep(ms); }
void DebugOutput(const char* text) { Win32().OutputDebugStringA(text); }

const PlatformCalls kRealCalls = {
    OpenPort, ClosePort, ReadLine,  ApplyLine,  SetWriteBound, Purge, Write, Queued, Read,
    Flush,    OpenImage, ReadImage, CloseImage, LastError,     SetLastError, TickCount, Sleep, DebugOutput,
};

}  // namespace

Win32Calls& Win32() { return g_win32; }
const Win32Calls& RealWin32() { return kRealWin32; }

const PlatformCalls& RealPlatform() { return kRealCalls; }

void SetSessionLine(LineRecord& line, uint32_t baud, const uint8_t* parity) {
    line.fBinary = 1;
    line.fParity = 1;
    line.BaudRate = baud;
    line.ByteSize = 8;
    if (parity) line.Parity = *parity;
    line.StopBits = ONESTOPBIT;
    line.fOutX = 0;
}

void SetLoaderLine(LineRecord& line, uint32_t baud) {
    line.BaudRate = baud;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
}

void SetRestoredFlowControl(LineRecord& line) {
    line.fOutxCtsFlow = 0;
    line.fInX = 0;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.XonLim = 50;
    line.XoffLim = 50;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
}

const uint32_t kErrorNameTooLong = ERROR_FILENAME_EXCED_RANGE;
const uint32_t kErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const uint32_t kErrorBusy = ERROR_BUSY;

bool DevicePathOf(const char* port_name, char* path, uint32_t path_size) {
    const int length = std::snprintf(path, path_size, "\\\\.\\%s", port_name);
    return length >= 0 && static_cast<uint32_t>(length) < path_size;
}

}  // namespace kro::os
