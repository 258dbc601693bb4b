// The image line splitter, fed in chunks, against a plain splitter of the
// whole image that follows the rules as they read: LF and CR LF end a line,
// any other CR is data, Ctrl-Z ends the data, empty lines are dropped and a
// last line without a line feed counts.
#include "firmware/image_lines.h"
#include "fuzz_check.h"

using Lines = std::vector<std::vector<uint8_t>>;

namespace {

Lines PlainSplit(const std::vector<uint8_t>& image) {
    Lines lines;
    std::vector<uint8_t> line;
    for (const uint8_t byte : image) {
        if (byte == 0x1A) break;
        if (byte != '\n') {
            line.push_back(byte);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const kro::fuzz::Chunks chunks = kro::fuzz::ChunksOf(input);
    const std::vector<uint8_t> image = kro::fuzz::Joined(chunks);

    // Lines come in pieces: every piece but a line's last is a full one.
    Lines split;
    bool line_open = false;
    const auto sink = [&](const uint8_t* bytes, size_t length, bool line_ends) {
        FUZZ_CHECK(length > 0 && length <= kro::kImageLinePieceSize);
        FUZZ_CHECK(line_ends || length == kro::kImageLinePieceSize);
        if (!line_open) split.emplace_back();
        split.back().insert(split.back().end(), bytes, bytes + length);
        line_open = !line_ends;
        return true;
    };
    // Each line feed before the data's end is counted once, through itself.
    std::vector<uint64_t> taken;
    const auto line_taken = [&](uint64_t bytes) {
        FUZZ_CHECK(!line_open);
        taken.push_back(bytes);
        return true;
    };
    kro::ImageLineSplitter<decltype(sink), decltype(line_taken)> splitter(sink, line_taken);
    for (const std::vector<uint8_t>& chunk : chunks) splitter.Feed(chunk.data(), chunk.size());
    FUZZ_CHECK(splitter.Finish());
    FUZZ_CHECK(!line_open);
    FUZZ_CHECK(split == PlainSplit(image));
    std::vector<uint64_t> line_feeds;
    for (size_t i = 0; i < image.size() && image[i] != 0x1A; ++i) {
        if (image[i] == '\n') line_feeds.push_back(i + 1);
    }
    FUZZ_CHECK(taken == line_feeds);
    return 0;
}
