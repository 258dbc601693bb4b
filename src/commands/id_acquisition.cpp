// Key IDs: collect one the reader sent by itself, or request one.
#include "KROLib.h"
#include "commands/commands.h"
#include "commands/exchange.h"

namespace kro {

int CollectId(uint8_t* id, uint32_t* length) {
    if (id == nullptr || length == nullptr) return KRO_FAIL;
    // No frame, so no purge: takes whatever arrived since the last one.
    ReplyBuffer reply;
    return DeliverId(reply.Collect(), id, length);
}

int RequestId(int op, uint8_t* id, uint32_t* length) {
    if (id == nullptr || length == nullptr) return KRO_FAIL;
    ReplyBuffer reply;
    const CommandFrame& frame = op == kOpAlternate ? frames::kReadIdAlternate : frames::kReadId;
    return DeliverId(Exchange(frame, reply), id, length);
}

}  // namespace kro
