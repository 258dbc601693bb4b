#include "serial/serial_port.h"

#include <cstdio>
#include <cstring>

#include "os/debug_lines.h"
#include "os/platform.h"
#include "serial/line_settings.h"

namespace kro {
namespace {

// A purge right after a write can discard the write's own last bytes where
// the write completes before they have left (a UART's FIFO, virtual and
// emulated ports). A frame that follows the previous one this closely waits
// out the rest of the settle time before its purge; frames of the ordinary
// exchanges are hundreds of milliseconds apart and never wait.
void LetPreviousFrameLeave(const SerialPortState& port) {
    const auto& os = os::Platform();
    if (!port.FrameSent) return;
    const uint32_t since = os.TickCount() - port.LastFrameTick;
    if (since < kTransmitSettleMs) os.Sleep(kTransmitSettleMs - since);
}

// A failed open: its debugger line written and the port closed again, with
// the error of the step that failed as the thread's last error, as it was
// before the line and the close could change it.
bool FailOpen(SerialPortState& port, const char* message, uint32_t error) {
    DebugLine(message);
    CloseSerialPort(port);
    os::Platform().SetLastError(error);
    return false;
}

}  // namespace

bool OpenSerialPort(SerialPortState& port, const char* port_name, const char* baud_text, const char* parity_text) {
    const auto& os = os::Platform();

    char device_path[kDevicePathSize];
    if (!port_name || !baud_text || !parity_text || std::strlen(port_name) >= sizeof port.PortName ||
        !os::DevicePathOf(port_name, device_path, sizeof device_path)) {
        // A missing text, or a name whose path would not fit, is refused
        // as a port that cannot be opened: nothing truncated is opened.
        port.Port = os::PortDevice{};
        const bool all_texts = port_name && baud_text && parity_text;
        return FailOpen(port, debug_lines::kCannotOpenPort,
                        all_texts ? os::kErrorNameTooLong : os::kErrorInvalidArgument);
    }

    if (!os.OpenPort(port.Port, device_path, os::PortIo::kSession))
        return FailOpen(port, debug_lines::kCannotOpenPort, os.LastError());
    std::memcpy(port.DevicePath, device_path, std::strlen(device_path) + 1);
    std::snprintf(port.PortName, sizeof port.PortName, "%s", port_name);

    ApplySessionTimeouts(port);

    os::LineRecord line;
    if (!os.ReadLine(port.Port, line)) return FailOpen(port, debug_lines::kGetCommStateFailed, os.LastError());
    const auto parity = ParityFromText(parity_text);
    os::SetSessionLine(line, BaudFromText(baud_text), parity ? &*parity : nullptr);
    if (!os.ApplyLine(port.Port, line)) return FailOpen(port, debug_lines::kSetCommStateFailed, os.LastError());
    return true;
}

void CloseSerialPort(SerialPortState& port) {
    os::Platform().ClosePort(port.Port);
    port.FrameSent = false;
    port.LastFrameTick = 0;
}

void ApplySessionTimeouts(SerialPortState& port) {
    os::Platform().SetWriteBound(port.Port, kSessionWriteBoundMs, kSessionWriteBoundPerByteMs);
}

void SendFrame(SerialPortState& port, const uint8_t* frame, uint32_t length) {
    const auto& os = os::Platform();
    LetPreviousFrameLeave(port);
    os.Purge(port.Port);
    if (os.Write(port.Port, frame, length, kWriteLimitMs).timed_out) DebugLine(debug_lines::kWriteTimeout);
    os.Flush(port.Port);
    port.FrameSent = true;
    port.LastFrameTick = os.TickCount();
}

ReplyRead ReadReply(SerialPortState& port, uint8_t* buffer, uint32_t* count, uint32_t wait_ms) {
    const auto& os = os::Platform();
    std::memset(buffer, 0, kReplyBufferSize);
    os.Sleep(wait_ms);

    const uint32_t queued = os.Queued(port.Port);
    if (queued == 0) return ReplyRead::kNothingQueued;
    const os::Transfer read = os.Read(port.Port, buffer, queued < kReplyBufferSize ? queued : kReplyBufferSize, wait_ms);
    // Whatever a cancelled read managed is not delivered: the reply is
    // reported as not finished, with a clean buffer.
    if (read.timed_out) std::memset(buffer, 0, kReplyBufferSize);
    *count = read.count;
    return ReplyRead::kRead;
}

}  // namespace kro
