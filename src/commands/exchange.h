// The standard exchange on the session's serial port: one frame out, one
// reply collected after 200 ms.
#pragma once

#include <cstdint>

#include "KROLib.h"
#include "commands/frames.h"
#include "commands/replies.h"
#include "serial/serial_port.h"
#include "session/session_state.h"

namespace kro {

// A reply reaches the caller whole: versions and IDs copy every byte of it,
// an affix get all but its length byte.
static_assert(kReplyBufferSize <= KRO_VERSION_BUFFER_SIZE && kReplyBufferSize <= KRO_ID_BUFFER_SIZE &&
              kReplyBufferSize - 1 <= KRO_AFFIX_BUFFER_SIZE);

// A reply buffer owned by one call, on its stack.
struct ReplyBuffer {
    uint8_t bytes[kReplyBufferSize];
    uint32_t count = 0;

    Reply Collect() {
        const bool arrived = ReadReply(Session().Serial, bytes, &count, kReplyWaitMs) == ReplyRead::kRead;
        return Reply{arrived, bytes, arrived ? count : 0};
    }
};

inline void Send(const uint8_t* bytes, uint32_t size) { SendFrame(Session().Serial, bytes, size); }
inline void Send(const CommandFrame& frame) { Send(frame.data(), static_cast<uint32_t>(frame.size())); }

inline Reply Exchange(const CommandFrame& frame, ReplyBuffer& reply) {
    Send(frame);
    return reply.Collect();
}

}  // namespace kro
