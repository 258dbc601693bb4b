// The standard exchange: one frame out, one reply collected after 200 ms.
#pragma once

#include <cstdint>

#include "commands/frames.h"
#include "commands/replies.h"
#include "serial/serial_port.h"
#include "session/session_state.h"

namespace kro {

// A reply buffer owned by one export call, on its stack.
struct ReplyBuffer {
    uint8_t bytes[kReplyBufferSize];
    uint32_t count = 0;

    Reply Collect() {
        const bool arrived = ReadReply(bytes, &count, kReplyWaitMs) != 0;
        return Reply{arrived, bytes, arrived ? count : 0};
    }
};

inline void Send(const CommandFrame& frame) { SendFrame(frame.data(), static_cast<uint32_t>(frame.size())); }

inline Reply Exchange(const CommandFrame& frame, ReplyBuffer& reply) {
    Send(frame);
    return reply.Collect();
}



}  // namespace kro
