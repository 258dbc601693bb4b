// The reply rules on any reply: a result of 1 leaves the caller's variables
// as they were, and a result of 0 delivers only bytes of the reply.
#include <cstring>

#include "commands/replies.h"
#include "fuzz_check.h"

namespace {

// Splits the fuzz input into an arrived flag, an op, a sent length and at most kReplyCapacity
// reply bytes, then passes the one reply built from them to each reply rule in turn. Every rule
// that writes outputs gets a fresh Target filled with known patterns, so a stray write on a
// refused reply shows as a changed pattern. The affix set rule has no outputs and is checked by
// its result alone.
constexpr size_t kReplyCapacity = 2048;  // the transport's reply buffer
constexpr uint8_t kUntouched = 0xA5;

struct Target {
    uint8_t buffer[kReplyCapacity];
    uint32_t length = 0xDEADBEEF;
    uint8_t first = kUntouched;
    uint8_t second = kUntouched;
    Target() { std::memset(buffer, kUntouched, sizeof buffer); }
    bool Untouched() const {
        for (const uint8_t byte : buffer) {
            if (byte != kUntouched) return false;
        }
        return length == 0xDEADBEEF && first == kUntouched && second == kUntouched;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool arrived = input.ConsumeBool();
    const int op = input.ConsumeIntegral<uint8_t>();
    const uint32_t sent_length = input.ConsumeIntegral<uint32_t>();
    std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    // Must come before the copy: a longer input would run past reply_buffer.
    if (bytes.size() > kReplyCapacity) bytes.resize(kReplyCapacity);
    uint8_t reply_buffer[kReplyCapacity] = {};
    // An empty vector may give a null data pointer, which memcpy must not be passed even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(reply_buffer, bytes.data(), bytes.size());
    // A reply that did not arrive has count 0 even when the buffer holds input bytes, so the
    // checks below treat it as empty.
    const kro::Reply reply{arrived, reply_buffer, arrived ? static_cast<uint32_t>(bytes.size()) : 0};

    {
        Target t;
        if (kro::DeliverVersionText(reply, t.buffer, &t.length) != 0) {
            FUZZ_CHECK(t.Untouched());
        } else {
            FUZZ_CHECK(t.length == reply.count && std::memcmp(t.buffer, reply.bytes, reply.count) == 0);
        }
    }
    {
        Target t;
        if (kro::DeliverId(reply, t.buffer, &t.length) != 0) {
            FUZZ_CHECK(t.Untouched());
        } else {
            // Unlike the version text, an empty ID may not count as delivered.
            FUZZ_CHECK(t.length == reply.count && t.length > 0 && std::memcmp(t.buffer, reply.bytes, reply.count) == 0);
        }
    }
    {
        Target t;
        // The starting value follows the input, so it can match or differ from the reply's first
        // byte whatever the op.
        t.first = static_cast<uint8_t>(sent_length);
        const uint8_t before = t.first;
        const int result = kro::ByteSettingResult(op, &t.first, reply);
        FUZZ_CHECK(result == 0 || result == 1);
        if (result != 0) FUZZ_CHECK(t.first == before);
        if (result == 0) FUZZ_CHECK(reply.count > 0 && t.first == reply.bytes[0]);
    }
    {
        Target t;
        const int result = kro::IdCodeResult(op, &t.first, &t.second, reply);
        if (result != 0) FUZZ_CHECK(t.Untouched());
        if (result == 0) FUZZ_CHECK(reply.count == 2 && t.first == reply.bytes[0] && t.second == reply.bytes[1]);
    }
    {
        Target t;
        if (kro::AffixGetResult(reply, t.buffer, &t.length) != 0) {
            FUZZ_CHECK(t.Untouched());
        } else {
            // The length comes from the reply's first byte, but the bytes copied are the rest of
            // the reply; nothing here requires the two to agree.
            FUZZ_CHECK(reply.count > 0 && t.length == reply.bytes[0]);
            FUZZ_CHECK(std::memcmp(t.buffer, reply.bytes + 1, reply.count - 1) == 0);
        }
    }
    const int set = kro::AffixSetResult(reply, sent_length);
    // The sum is made in 64 bits: in 32 bits, a sent length of 0xFFFFFFFF plus 1 would wrap to 0.
    // A sent length of 2 needs a reply of exactly 3 bytes.
    FUZZ_CHECK(set == (reply.count > 0 && uint64_t{reply.count} == uint64_t{sent_length} + 1 ? 0 : 1));
    return 0;
}
