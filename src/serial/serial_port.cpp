#include "serial/serial_port.h"

#include <cstdio>
#include <cstring>

#include "os/debug_lines.h"
#include "os/platform.h"
#include "os/tick_limit.h"
#include "serial/line_settings.h"

namespace kro {
namespace {

constexpr DWORD kQueueSize = 2048;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

bool LimitPassed(DWORD start, DWORD limit_ms) { return TickLimitPassed(os::Platform().GetTickCount(), start, limit_ms); }

// A purge with PURGE_TXCLEAR right after a write can discard the write's own
// last bytes where the write completes before they have left (a UART's FIFO,
// virtual and emulated ports). A frame that follows the previous one this
// closely waits out the rest of the settle time before its purge; frames of
// the ordinary exchanges are hundreds of milliseconds apart and never wait.
void LetPreviousFrameLeave(const SerialPortState& port) {
    const auto& os = os::Platform();
    if (!port.FrameSent) return;
    const DWORD since = os.GetTickCount() - port.LastFrameTick;
    if (since < kTransmitSettleMs) os.Sleep(kTransmitSettleMs - since);
}

// An overlapped transfer still under way when its poll ends is cancelled and
// its completion awaited, so the driver never touches the caller's buffer or
// the frame after we return. Gives the bytes it transferred, 0 if none.
DWORD CancelAndAwait(HANDLE port, OVERLAPPED* overlapped) {
    const auto& os = os::Platform();
    os.CancelIo(port);
    DWORD transferred = 0;
    if (!os.GetOverlappedResult(port, overlapped, &transferred, TRUE)) transferred = 0;
    return transferred;
}

// A failed open: its debugger line written and the port closed again, with
// the Windows error of the step that failed as the thread's last error, as
// it was before the line and the close could change it.
bool FailOpen(SerialPortState& port, const char* message, DWORD error) {
    DebugLine(message);
    CloseSerialPort(port);
    os::Platform().SetLastError(error);
    return false;
}

}  // namespace

bool OpenSerialPort(SerialPortState& port, const char* port_name, const char* baud_text, const char* parity_text) {
    const auto& os = os::Platform();

    char device_path[kDevicePathSize];
    const int path_length = port_name ? std::snprintf(device_path, sizeof device_path, "\\\\.\\%s", port_name) : -1;
    if (path_length < 0 || static_cast<size_t>(path_length) >= sizeof device_path || !baud_text || !parity_text) {
        // A missing text, or a name whose path would not fit, is refused
        // as a port that cannot be opened: nothing truncated is opened.
        port.PortHandle = INVALID_HANDLE_VALUE;
        const bool all_texts = port_name && baud_text && parity_text;
        return FailOpen(port, debug_lines::kCannotOpenPort,
                        all_texts ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_PARAMETER);
    }

    port.PortHandle = os.CreateFileA(device_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (port.PortHandle == INVALID_HANDLE_VALUE) return FailOpen(port, debug_lines::kCannotOpenPort, os.GetLastError());
    std::memcpy(port.DevicePath, device_path, static_cast<size_t>(path_length) + 1);
    std::memcpy(port.PortName, port_name, static_cast<size_t>(path_length) - kDevicePrefixLength + 1);

    os.SetupComm(port.PortHandle, kQueueSize, kQueueSize);
    ApplySessionTimeouts(port);

    DCB line{};
    line.DCBlength = sizeof line;
    if (!os.GetCommState(port.PortHandle, &line)) {
        return FailOpen(port, debug_lines::kGetCommStateFailed, os.GetLastError());
    }

    line.fBinary = 1;
    line.fParity = 1;
    line.BaudRate = BaudFromText(baud_text);
    line.ByteSize = 8;
    if (const auto parity = ParityFromText(parity_text)) line.Parity = *parity;
    line.StopBits = ONESTOPBIT;
    line.fOutX = 0;

    // Kept for the firmware update, which applies this record again after
    // reopening the port; they do not go to the port here.
    DCB& saved = port.SavedLineSettings;
    saved.fOutxCtsFlow = 0;
    saved.fInX = 0;
    saved.fRtsControl = RTS_CONTROL_ENABLE;
    saved.XonLim = 50;
    saved.XoffLim = 50;
    saved.XonChar = 0x11;
    saved.XoffChar = 0x13;

    if (!os.SetCommState(port.PortHandle, &line)) {
        return FailOpen(port, debug_lines::kSetCommStateFailed, os.GetLastError());
    }
    return true;
}

void CloseSerialPort(SerialPortState& port) {
    if (port.PortHandle != INVALID_HANDLE_VALUE) os::Platform().CloseHandle(port.PortHandle);
    port.PortHandle = INVALID_HANDLE_VALUE;
    port.FrameSent = false;
    port.LastFrameTick = 0;
}

void ApplySessionTimeouts(const SerialPortState& port) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 50;
    timeouts.WriteTotalTimeoutConstant = 2000;
    os::Platform().SetCommTimeouts(port.PortHandle, &timeouts);
}

void SendFrame(SerialPortState& port, const uint8_t* frame, uint32_t length) {
    const auto& os = os::Platform();
    const HANDLE handle = port.PortHandle;

    LetPreviousFrameLeave(port);
    os.PurgeComm(handle, kPurgeAll);
    OVERLAPPED& overlapped = port.WriteOverlapped;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = nullptr;
    os.ClearCommError(handle, nullptr, nullptr);

    DWORD written = 0;
    if (!os.WriteFile(handle, frame, length, &written, &overlapped) && os.GetLastError() == ERROR_IO_PENDING) {
        const DWORD start = os.GetTickCount();
        while (!os.GetOverlappedResult(handle, &overlapped, &written, FALSE)) {
            if (LimitPassed(start, kWriteLimitMs)) {
                DebugLine(debug_lines::kWriteTimeout);
                CancelAndAwait(handle, &overlapped);
                break;
            }
        }
    }
    os.FlushFileBuffers(handle);
    port.FrameSent = true;
    port.LastFrameTick = os.GetTickCount();
}

ReplyRead ReadReply(SerialPortState& port, uint8_t* buffer, uint32_t* count, uint32_t wait_ms) {
    const auto& os = os::Platform();
    const HANDLE handle = port.PortHandle;

    OVERLAPPED& overlapped = port.ReadOverlapped;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    std::memset(buffer, 0, kReplyBufferSize);
    os.Sleep(wait_ms);

    COMSTAT status{};
    DWORD errors = 0;
    const DWORD queued = os.ClearCommError(handle, &errors, &status) ? status.cbInQue : 0;
    if (queued == 0) return ReplyRead::kNothingQueued;
    const DWORD read_length = queued < kReplyBufferSize ? queued : kReplyBufferSize;

    *count = 0;
    DWORD transferred = 0;
    if (os.ReadFile(handle, buffer, read_length, &transferred, &overlapped)) {
        *count = transferred;
        return ReplyRead::kRead;
    }
    if (os.GetLastError() != ERROR_IO_PENDING) return ReplyRead::kRead;

    const DWORD start = os.GetTickCount();
    while (!os.GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
        if (LimitPassed(start, wait_ms)) {
            // Whatever the cancelled read managed is not delivered: the
            // reply is reported as not finished, with a clean buffer.
            CancelAndAwait(handle, &overlapped);
            std::memset(buffer, 0, kReplyBufferSize);
            *count = 0;
            return ReplyRead::kRead;
        }
    }
    *count = transferred;
    return ReplyRead::kRead;
}

}  // namespace kro
