#include "commands/replies.h"

#include <cstring>

#include "commands/frames.h"

namespace kro {
namespace {

bool HasBytes(const Reply& reply) { return reply.arrived && reply.count > 0; }

}  // namespace

int DeliverVersionText(const Reply& reply, uint8_t* text, uint32_t* length) {
    if (!reply.arrived) return 1;
    if (reply.count > 0) std::memcpy(text, reply.bytes, reply.count);
    *length = reply.count;
    return 0;
}

int DeliverId(const Reply& reply, uint8_t* id, uint32_t* length) {
    if (!HasBytes(reply)) return 1;
    std::memcpy(id, reply.bytes, reply.count);
    *length = reply.count;
    return 0;
}

int ByteSettingResult(int op, uint8_t* value, const Reply& reply) {
    if (!HasBytes(reply)) return 1;
    if (op == kOpRead) {
        *value = reply.bytes[0];
        return 0;
    }
    return *value == reply.bytes[0] ? 0 : 1;
}

int IdCodeResult(int op, uint8_t* first, uint8_t* second, const Reply& reply) {
    if (!reply.arrived || reply.count != 2) return 1;
    if (op == kOpRead) {
        *first = reply.bytes[0];
        *second = reply.bytes[1];
        return 0;
    }
    return (*first == reply.bytes[0] && *second == reply.bytes[1]) ? 0 : 1;
}

int AffixGetResult(const Reply& reply, uint8_t* text, uint32_t* length) {
    if (!HasBytes(reply)) return 1;
    if (reply.count > 1) std::memcpy(text, reply.bytes + 1, reply.count - 1);
    *length = reply.bytes[0];
    return 0;
}

int AffixSetResult(const Reply& reply, uint32_t sent_length) {
    if (!HasBytes(reply)) return 1;
    // L + 1 computed in 64 bits: L near 2^32 must not wrap to a small count.
    return static_cast<uint64_t>(reply.count) == static_cast<uint64_t>(sent_length) + 1 ? 0 : 1;
}

}  // namespace kro
