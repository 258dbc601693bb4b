// The serial transport: open and configure the port, send one frame, collect
// one reply after a fixed wait. Works on the session's PortHandle.
#pragma once

#include <cstdint>

namespace kro {

constexpr uint32_t kReplyBufferSize = 2048;
constexpr uint32_t kReplyWaitMs = 200;
constexpr uint32_t kWriteLimitMs = 1000;
// How long written bytes are given to leave the port before a purge.
constexpr uint32_t kTransmitSettleMs = 20;

// Opens "\\.\<port>" for overlapped I/O and applies the line settings.
// On failure writes its message, leaves no port open and returns false.
bool OpenSerialPort(const char* port_name, const char* baud_text, const char* parity_text);

// Sets the session's time-outs on PortHandle: a read returns at once with
// what is queued; a write ends after 2000 ms plus 50 ms per byte.
void ApplySessionTimeouts();

// Purges both queues, writes the frame and flushes. Always returns 1; a
// frame that could not be written shows only as a missing reply.
int SendFrame(const uint8_t* frame, uint32_t length);

// Zeroes the first 2048 bytes of buffer, sleeps wait_ms, then reads what is
// queued (at most 2048 bytes). 0: nothing had arrived, *count untouched.
// 1: a read was made and *count holds the bytes it delivered (0 if it failed).
int ReadReply(uint8_t* buffer, uint32_t* count, uint32_t wait_ms);

}  // namespace kro
