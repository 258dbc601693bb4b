#include "kro/id_splitter.h"

#include <algorithm>

namespace kro::listen {

std::vector<IdEvent> IdSplitter::Feed(const text::Bytes& bytes, uint64_t time) {
    std::vector<IdEvent> out;
    if (pre_.empty() && post_.empty()) {
        if (!bytes.empty()) out.push_back({bytes, bytes, time});
        return out;
    }
    if (bytes.empty() && post_.empty() && in_id_) Emit(out);  // only a PreAmble: a quiet wait ends the ID
    for (const uint8_t byte : bytes) Take(byte, time, out);
    return out;
}

std::vector<IdEvent> IdSplitter::Finish() {
    std::vector<IdEvent> out;
    if (in_id_) Emit(out);
    return out;
}

bool IdSplitter::EndsWith(const text::Bytes& affix) const {
    return raw_.size() >= affix.size() && std::equal(affix.begin(), affix.end(), raw_.end() - static_cast<long>(affix.size()));
}

void IdSplitter::Take(uint8_t byte, uint64_t time, std::vector<IdEvent>& out) {
    if (!in_id_ && !pre_.empty()) {
        // Looking for the PreAmble: keep the longest tail that may still become one.
        if (raw_.empty()) time_ = time;
        raw_.push_back(byte);
        while (!raw_.empty() && !std::equal(raw_.begin(), raw_.end(), pre_.begin())) {
            raw_.erase(raw_.begin());
            time_ = time;  // close enough: the bytes left are this wait's or the one before
        }
        in_id_ = raw_.size() == pre_.size();
        return;
    }
    if (!in_id_) {  // no PreAmble: the ID's first byte
        in_id_ = true;
        time_ = time;
    }
    raw_.push_back(byte);
    if (!post_.empty()) {
        if (raw_.size() >= pre_.size() + post_.size() && EndsWith(post_)) Emit(out);
        return;
    }
    if (raw_.size() >= 2 * pre_.size() && EndsWith(pre_)) {  // only a PreAmble: the next one ends the ID
        raw_.resize(raw_.size() - pre_.size());
        Emit(out);
        raw_ = pre_;
        in_id_ = true;
        time_ = time;
    }
}

void IdSplitter::Emit(std::vector<IdEvent>& out) {
    IdEvent event;
    event.raw = raw_;
    event.first_byte_time = time_;
    const size_t start = std::min(pre_.size(), raw_.size());
    size_t end = raw_.size();
    if (!post_.empty() && EndsWith(post_) && end - start >= post_.size()) end -= post_.size();
    event.id.assign(raw_.begin() + static_cast<long>(start), raw_.begin() + static_cast<long>(end));
    out.push_back(event);
    raw_.clear();
    in_id_ = false;
}

}  // namespace kro::listen
