// The reader model's frame parser: a stream fed whole and the same stream
// fed in chunks give the same answers, events, settings and image.
#include "fuzz_check.h"
#include "reader/reader_model.h"

using kro::reader::Bytes;
using kro::reader::FeedResult;
using kro::reader::ReaderEvent;
using kro::reader::ReaderModel;

namespace {

void Append(FeedResult& all, FeedResult part) {
    all.answer.insert(all.answer.end(), part.answer.begin(), part.answer.end());
    for (ReaderEvent& event : part.events) all.events.push_back(std::move(event));
}

// Dropped bytes are reported as they are found, so a run of them may come
// as one event or as several: runs count by their total size.
std::vector<ReaderEvent> MergedDrops(const std::vector<ReaderEvent>& events) {
    std::vector<ReaderEvent> merged;
    for (const ReaderEvent& event : events) {
        const bool drop = event.kind == ReaderEvent::Kind::kRejected;
        if (drop && !merged.empty() && merged.back().kind == ReaderEvent::Kind::kRejected) {
            merged.back().size += event.size;
            continue;
        }
        merged.push_back(event);
        if (drop) merged.back().text.clear();
    }
    return merged;
}

bool SameEvents(const std::vector<ReaderEvent>& a, const std::vector<ReaderEvent>& b) {
    const std::vector<ReaderEvent> x = MergedDrops(a), y = MergedDrops(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].kind != y[i].kind || x[i].text != y[i].text || x[i].size != y[i].size) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const kro::fuzz::Chunks chunks = kro::fuzz::ChunksOf(input);
    const Bytes stream = kro::fuzz::Joined(chunks);

    ReaderModel whole;
    const FeedResult at_once = whole.Feed(stream);
    ReaderModel pieces;
    FeedResult in_chunks;
    for (const std::vector<uint8_t>& chunk : chunks) Append(in_chunks, pieces.Feed(chunk.data(), chunk.size()));

    FUZZ_CHECK(at_once.answer == in_chunks.answer);
    FUZZ_CHECK(SameEvents(at_once.events, in_chunks.events));
    FUZZ_CHECK(whole.settings() == pieces.settings());
    FUZZ_CHECK(whole.last_image() == pieces.last_image());
    FUZZ_CHECK(whole.in_loader() == pieces.in_loader());
    return 0;
}
