/*
 * Judges a reader's reply and turns it into a result code plus the caller's output values. Each
 * function checks arrival and byte count before its first write, then either copies bytes out or
 * compares them with what the caller passed in. No state is kept between calls.
 */
#include "commands/replies.h"

#include <cstring>

#include "KROLib.h"
#include "commands/frames.h"

namespace kro {
namespace {

bool HasBytes(const Reply& reply) { return reply.arrived && reply.count > 0; }

}  // namespace

int DeliverVersionText(const Reply& reply, uint8_t* text, uint32_t* length) {
    if (!reply.arrived) return KRO_FAIL;
    // An empty reply skips the copy and still succeeds with length 0, unlike in DeliverId.
    if (reply.count > 0) std::memcpy(text, reply.bytes, reply.count);
    *length = reply.count;
    return KRO_OK;
}

int DeliverId(const Reply& reply, uint8_t* id, uint32_t* length) {
    if (!HasBytes(reply)) return KRO_FAIL;
    std::memcpy(id, reply.bytes, reply.count);
    *length = reply.count;
    return KRO_OK;
}

int ByteSettingResult(int op, uint8_t* value, const Reply& reply) {
    if (!HasBytes(reply)) return KRO_FAIL;
    if (op == kOpRead) {
        *value = reply.bytes[0];
        return KRO_OK;
    }
    // With *value at 3, a reply starting with 3 passes and one starting with 4 fails; later bytes
    // are ignored.
    return *value == reply.bytes[0] ? KRO_OK : KRO_FAIL;
}

int IdCodeResult(int op, uint8_t* first, uint8_t* second, const Reply& reply) {
    // A 3-byte reply fails even if its first two bytes match.
    if (!reply.arrived || reply.count != 2) return KRO_FAIL;
    if (op == kOpRead) {
        *first = reply.bytes[0];
        *second = reply.bytes[1];
        return KRO_OK;
    }
    return (*first == reply.bytes[0] && *second == reply.bytes[1]) ? KRO_OK : KRO_FAIL;
}

int AffixGetResult(const Reply& reply, uint8_t* text, uint32_t* length) {
    if (!HasBytes(reply)) return KRO_FAIL;
    if (reply.count > 1) std::memcpy(text, reply.bytes + 1, reply.count - 1);
    *length = reply.bytes[0];
    return KRO_OK;
}

// Only the count is judged: 5 bytes sent need a reply of 6.
int AffixSetResult(const Reply& reply, uint32_t sent_length) {
    if (!HasBytes(reply)) return KRO_FAIL;
    // L + 1 computed in 64 bits: L near 2^32 must not wrap to a small count.
    return static_cast<uint64_t>(reply.count) == static_cast<uint64_t>(sent_length) + 1 ? KRO_OK : KRO_FAIL;
}

}  // namespace kro
