// Whole key IDs out of the bytes `kro listen` collects, wait by wait: the
// reader sends PreAmble, ID, PostAmble, and a wait may end anywhere in that.
// Pure: tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text_codec.h"

namespace kro::listen {

struct IdEvent {
    text::Bytes id;   // without the affixes
    text::Bytes raw;  // as it came, affixes included
    uint64_t first_byte_time = 0;  // the time of the wait that brought its first byte
};

// Splits by the serial PreAmble and PostAmble:
// - with a PostAmble, an ID ends with it (and begins with the PreAmble,
//   when there is one; bytes outside PreAmble ... PostAmble are not an ID);
// - with only a PreAmble, an ID begins with it and ends at the next one,
//   or at a wait that brings nothing;
// - with both empty, each wait's bytes are one event.
class IdSplitter {
public:
    IdSplitter(text::Bytes pre, text::Bytes post) : pre_(std::move(pre)), post_(std::move(post)) {}

    // The bytes of one wait (none when nothing came); gives the IDs it ended.
    std::vector<IdEvent> Feed(const text::Bytes& bytes, uint64_t time);
    // At the end of listening: an ID under way, if any, as it stands.
    std::vector<IdEvent> Finish();

private:
    void Take(uint8_t byte, uint64_t time, std::vector<IdEvent>& out);
    void Emit(std::vector<IdEvent>& out);
    bool EndsWith(const text::Bytes& affix) const;

    const text::Bytes pre_, post_;
    bool in_id_ = false;   // the PreAmble (or, without one, the ID's first byte) has come
    text::Bytes raw_;      // the current ID's bytes, or the partial PreAmble before it
    uint64_t time_ = 0;
};

}  // namespace kro::listen
