// What the relay hands to the decoding side: the bytes it passed on, each
// direction's, and what happened to the links, in a ring of fixed slots
// with one writer and one reader. Pushing never waits, never allocates and
// makes no system call, so the relay's path stays the two ports' reads and
// writes; when the ring is full the bytes are counted instead, and the
// decoding side hears how many it missed. Pure: tested natively.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace kro::spy {

struct RelayNote {
    enum class Type : uint8_t {
        kBytes,         // bytes that went over the line (passed on or not)
        kNotPassedOn,   // the same bytes could not be written to the other side
        kLinkLost,      // text: what the link watch said
        kLinkBack,
        kMissed,        // missed: bytes relayed while the ring was full, not decoded
    };
    static constexpr size_t kCapacity = 480;  // bytes (or text) in one slot
    double t_ms = 0;
    Type type = Type::kBytes;
    uint8_t from_reader = 0;  // 0: from the host's side, 1: from the reader's
    uint16_t size = 0;
    uint64_t missed = 0;
    uint8_t bytes[kCapacity];
};

class RelayQueue {
public:
    static constexpr size_t kSlots = 2048;

    RelayQueue() : slots_(new RelayNote[kSlots]) {}

    // The relay's side. Bytes longer than a slot take several.
    void PushBytes(double t_ms, bool from_reader, RelayNote::Type type, const uint8_t* bytes, size_t size) {
        do {
            const size_t part = std::min(size, RelayNote::kCapacity);
            Push(t_ms, from_reader, type, bytes, part);
            bytes += part;
            size -= part;
        } while (size > 0);
    }
    void PushText(double t_ms, bool from_reader, RelayNote::Type type, const std::string& text) {
        Push(t_ms, from_reader, type, reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), RelayNote::kCapacity));
    }

    // The decoding side: the oldest note, or nullptr when there is none;
    // Pop() frees it once it has been used.
    const RelayNote* Front() const {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        return tail == head_.load(std::memory_order_acquire) ? nullptr : &slots_[tail % kSlots];
    }
    void Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    void Push(double t_ms, bool from_reader, RelayNote::Type type, const uint8_t* bytes, size_t size) {
        size_t head = head_.load(std::memory_order_relaxed);
        // A slot for the count of what was missed comes first, so the ring
        // must have room for it and the note.
        const size_t needed = missed_ > 0 ? 2 : 1;
        if (head - tail_.load(std::memory_order_acquire) + needed > kSlots) {
            if (type == RelayNote::Type::kBytes) missed_ += size;
            return;
        }
        if (missed_ > 0) {
            RelayNote& note = slots_[head % kSlots];
            note.t_ms = t_ms;
            note.type = RelayNote::Type::kMissed;
            note.from_reader = from_reader;
            note.size = 0;
            note.missed = missed_;
            missed_ = 0;
            head_.store(++head, std::memory_order_release);
        }
        RelayNote& note = slots_[head % kSlots];
        note.t_ms = t_ms;
        note.type = type;
        note.from_reader = from_reader;
        note.size = static_cast<uint16_t>(size);
        note.missed = 0;
        if (size > 0) std::memcpy(note.bytes, bytes, size);
        head_.store(head + 1, std::memory_order_release);
    }

    std::unique_ptr<RelayNote[]> slots_;
    uint64_t missed_ = 0;  // the relay's own count
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace kro::spy
