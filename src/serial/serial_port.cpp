#include "serial/serial_port.h"

#include <cstdio>
#include <cstring>

#include "os/platform.h"
#include "serial/line_settings.h"
#include "session/session_state.h"

namespace kro {
namespace {

constexpr DWORD kQueueSize = 2048;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// Tick counts are compared as an unsigned difference so a wait stays right
// across the 32-bit wrap-around of the counter.
bool LimitPassed(DWORD start, DWORD limit_ms) {
    return static_cast<DWORD>(os::Platform().GetTickCount() - start) > limit_ms;
}

// A purge with PURGE_TXCLEAR right after a write can discard the write's own
// last bytes where the write completes before they have left (a UART's FIFO,
// virtual and emulated ports). A frame that follows the previous one this
// closely waits out the rest of the settle time before its purge; frames of
// the ordinary exchanges are hundreds of milliseconds apart and never wait.
bool g_frame_sent = false;
DWORD g_last_frame_tick = 0;

void LetPreviousFrameLeave() {
    const auto& os = os::Platform();
    if (!g_frame_sent) return;
    const DWORD since = os.GetTickCount() - g_last_frame_tick;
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

void ClosePort(SessionState& session) {
    os::Platform().CloseHandle(session.PortHandle);
    session.PortHandle = INVALID_HANDLE_VALUE;
}

}  // namespace

bool OpenSerialPort(const char* port_name, const char* baud_text, const char* parity_text) {
    const auto& os = os::Platform();
    SessionState& session = Session();

    char device_path[kDevicePathSize];
    const int path_length = port_name ? std::snprintf(device_path, sizeof device_path, "\\\\.\\%s", port_name) : -1;
    if (path_length < 0 || static_cast<size_t>(path_length) >= sizeof device_path || !baud_text || !parity_text) {
        // A missing text, or a name whose path would not fit, is refused
        // as a port that cannot be opened: nothing truncated is opened.
        session.PortHandle = INVALID_HANDLE_VALUE;
        DebugLine("Can't open RS-232 port");
        return false;
    }

    session.PortHandle = os.CreateFileA(device_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (session.PortHandle == INVALID_HANDLE_VALUE) {
        DebugLine("Can't open RS-232 port");
        return false;
    }
    std::memcpy(session.DevicePath, device_path, static_cast<size_t>(path_length) + 1);
    std::memcpy(session.PortName, port_name, static_cast<size_t>(path_length) - kDevicePrefixLength + 1);

    os.SetupComm(session.PortHandle, kQueueSize, kQueueSize);
    ApplySessionTimeouts();

    DCB line{};
    line.DCBlength = sizeof line;
    if (!os.GetCommState(session.PortHandle, &line)) {
        DebugLine("GetCommState Failed");
        ClosePort(session);
        return false;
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
    DCB& saved = session.SavedLineSettings;
    saved.fOutxCtsFlow = 0;
    saved.fInX = 0;
    saved.fRtsControl = RTS_CONTROL_ENABLE;
    saved.XonLim = 50;
    saved.XoffLim = 50;
    saved.XonChar = 0x11;
    saved.XoffChar = 0x13;

    if (!os.SetCommState(session.PortHandle, &line)) {
        DebugLine("SetCommState Failed");
        ClosePort(session);
        return false;
    }
    return true;
}

void ApplySessionTimeouts() {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 50;
    timeouts.WriteTotalTimeoutConstant = 2000;
    os::Platform().SetCommTimeouts(Session().PortHandle, &timeouts);
}

int SendFrame(const uint8_t* frame, uint32_t length) {
    const auto& os = os::Platform();
    SessionState& session = Session();
    const HANDLE port = session.PortHandle;

    LetPreviousFrameLeave();
    os.PurgeComm(port, kPurgeAll);
    OVERLAPPED& overlapped = session.WriteOverlapped;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = nullptr;
    os.ClearCommError(port, nullptr, nullptr);

    DWORD written = 0;
    if (!os.WriteFile(port, frame, length, &written, &overlapped) && os.GetLastError() == ERROR_IO_PENDING) {
        const DWORD start = os.GetTickCount();
        while (!os.GetOverlappedResult(port, &overlapped, &written, FALSE)) {
            if (LimitPassed(start, kWriteLimitMs)) {
                DebugLine("message::Read Timerout...");
                CancelAndAwait(port, &overlapped);
                break;
            }
        }
    }
    os.FlushFileBuffers(port);
    g_frame_sent = true;
    g_last_frame_tick = os.GetTickCount();
    return 1;
}

int ReadReply(uint8_t* buffer, uint32_t* count, uint32_t wait_ms) {
    const auto& os = os::Platform();
    SessionState& session = Session();
    const HANDLE port = session.PortHandle;

    OVERLAPPED& overlapped = session.ReadOverlapped;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    std::memset(buffer, 0, kReplyBufferSize);
    os.Sleep(wait_ms);

    COMSTAT status{};
    DWORD errors = 0;
    const DWORD queued = os.ClearCommError(port, &errors, &status) ? status.cbInQue : 0;
    if (queued == 0) return 0;
    const DWORD read_length = queued < kReplyBufferSize ? queued : kReplyBufferSize;

    *count = 0;
    DWORD transferred = 0;
    if (os.ReadFile(port, buffer, read_length, &transferred, &overlapped)) {
        *count = transferred;
        return 1;
    }
    if (os.GetLastError() != ERROR_IO_PENDING) return 1;

    const DWORD start = os.GetTickCount();
    while (!os.GetOverlappedResult(port, &overlapped, &transferred, FALSE)) {
        if (LimitPassed(start, wait_ms)) {
            // Whatever the cancelled read managed is not delivered: the
            // reply is reported as not finished, with a clean buffer.
            CancelAndAwait(port, &overlapped);
            std::memset(buffer, 0, kReplyBufferSize);
            *count = 0;
            return 1;
        }
    }
    *count = transferred;
    return 1;
}

}  // namespace kro
