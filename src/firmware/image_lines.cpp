/*
 * Cuts an image file into lines and passes each non-empty one to a sink. ForEachImageLine reads
 * blocks and feeds them in file order; Feed reports data runs and line ends through events_, and
 * LineEnd hands over the gathered line. Finish has to follow the last block, or a final line
 * without a line feed would be lost.
 */
#include "firmware/image_lines.h"

#include <cstdio>
#include <memory>
#include <new>

namespace kro {
namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kEndOfData = 0x1A;  // Ctrl-Z

}  // namespace

bool ImageLineScanner::Feed(const uint8_t* bytes, size_t size) {
    if (ended_) return false;
    const uint8_t* const end = bytes + size;
    const uint8_t* run = bytes;
    while (run < end) {
        const uint8_t* stop = run;
        while (stop < end && *stop != kLineFeed && *stop != kEndOfData) ++stop;
        if (stop > run) {
            // Bytes follow the held CR, so it was data.
            ReleaseHeldCarriageReturn();
            // The flag outlives the call, so a CR LF pair may straddle two blocks: "AB CR" then
            // "LF" gives the line AB, while "AB CR" then "C" keeps the CR as data.
            carriage_return_held_ = stop[-1] == kCarriageReturn;
            const size_t data = static_cast<size_t>(stop - run) - (carriage_return_held_ ? 1 : 0);
            if (data > 0) events_.Bytes(run, data);
        }
        if (stop == end) break;
        if (*stop == kEndOfData) {
            Finish();
            return false;
        }
        carriage_return_held_ = false;  // CR LF: the CR belongs to the line end
        events_.LineEnd();
        run = stop + 1;
    }
    return true;
}

void ImageLineScanner::Finish() {
    // After a Ctrl-Z, the closing call from ForEachImageLine ends here, so no second line end is
    // reported.
    if (ended_) return;
    ReleaseHeldCarriageReturn();
    events_.LineEnd();
    ended_ = true;
}

void ImageLineScanner::ReleaseHeldCarriageReturn() {
    if (!carriage_return_held_) return;
    carriage_return_held_ = false;
    events_.Bytes(&kCarriageReturn, 1);
}

void ImageLineSplitter::LineEnd() {
    if (!line_.empty()) sink_(line_.data(), line_.size());
    line_.clear();
}

ImageRead ForEachImageLine(const char* path, const ImageLineSink& sink) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(path ? std::fopen(path, "rb") : nullptr, std::fclose);
    if (!file) return ImageRead::kNotOpened;
    try {
        ImageLineSplitter splitter(sink);
        uint8_t block[kImageBlockSize];
        for (;;) {
            const size_t got = std::fread(block, 1, sizeof block, file.get());
            // A count of 0 means either end of file or a read error; ferror tells them apart
            // below.
            if (got == 0 || !splitter.Feed(block, got)) break;
        }
        // A read error must not pass for the end of the image: its last
        // line would go out cut.
        if (std::ferror(file.get())) return ImageRead::kCutShort;
        splitter.Finish();
    } catch (const std::bad_alloc&) {
        // Lines already given to the sink are not taken back.
        return ImageRead::kCutShort;
    }
    return ImageRead::kComplete;
}

}  // namespace kro
