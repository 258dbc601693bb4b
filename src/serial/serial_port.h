// The serial transport: open and configure the port, send one frame, collect
// one reply after a fixed wait, close. Each function works on the port state
// it is handed (the session's Serial part).
#pragma once

#include <cstdint>

#include "session/session_state.h"

namespace kro {

constexpr uint32_t kReplyBufferSize = 2048;
constexpr uint32_t kReplyWaitMs = 200;
constexpr uint32_t kWriteLimitMs = 1000;
// How long written bytes are given to leave the port before a purge.
constexpr uint32_t kTransmitSettleMs = 20;
// The bound of a blocking write on a session's port.
constexpr uint32_t kSessionWriteBoundMs = 2000;
constexpr uint32_t kSessionWriteBoundPerByteMs = 50;

// Opens the port's device ("\\.\<port>" on Windows, /dev/<port> elsewhere)
// for this process alone and applies the line settings.
// On failure writes its message, leaves no port open and returns false.
bool OpenSerialPort(SerialPortState& port, const char* port_name, const char* baud_text, const char* parity_text);

// Closes the port if one is open. DevicePath and PortName stay.
void CloseSerialPort(SerialPortState& port);

// Sets the session's time-outs on the port: a read returns at once with
// what is queued; a blocking write ends after 2000 ms plus 50 ms per byte.
void ApplySessionTimeouts(SerialPortState& port);

// Purges both queues, writes the frame and flushes. A frame that could not
// be written shows only as a missing reply.
void SendFrame(SerialPortState& port, const uint8_t* frame, uint32_t length);

enum class ReplyRead {
    kNothingQueued,  // nothing had arrived: *count untouched
    kRead,           // a read was made: *count holds what it delivered, 0 if it failed
};

// Zeroes the first 2048 bytes of buffer, sleeps wait_ms, then reads what is
// queued (at most 2048 bytes).
ReplyRead ReadReply(SerialPortState& port, uint8_t* buffer, uint32_t* count, uint32_t wait_ms);

}  // namespace kro
