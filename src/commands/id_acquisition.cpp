// Key IDs: collect one the reader sent by itself, or request one.
#include "KROLib.h"
#include "commands/exchange.h"
#include "commands/frame_table.h"

using namespace kro;

extern "C" int __stdcall KROGetID(uint8_t* id, uint32_t* length) {
    if (!SessionIsOpen() || id == nullptr || length == nullptr) return 1;
    // No frame, so no purge: takes whatever arrived since the last one.
    ReplyBuffer reply;
    return DeliverId(reply.Collect(), id, length);
}

extern "C" int __stdcall KROReadID(int op, uint8_t* id, uint32_t* length) {
    if (!SessionIsOpen() || id == nullptr || length == nullptr) return 1;
    ReplyBuffer reply;
    const CommandFrame& frame = op == kOpAlternate ? frames::kReadIdAlternate : frames::kReadId;
    return DeliverId(Exchange(frame, reply), id, length);
}
