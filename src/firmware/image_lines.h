// The firmware image as the loader takes it: one line at a time, line ends
// stripped. The rules are those of a text-mode read, applied to raw bytes so
// they hold exactly whatever the C runtime does: CR LF and LF both end a
// line, a CR anywhere else is data, a Ctrl-Z ends the data, empty lines are
// dropped and a last line without a line feed still counts. Pure: no
// platform headers, no allocation; memory is bounded by the two buffers
// below, whatever the image holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kro {

// The image file is read in binary blocks of this size.
constexpr size_t kImageBlockSize = 16 * 1024;
// The longest piece of a line handed on at once, the size of the port's
// output queue: a line up to this size goes out in one piece, a longer one
// in consecutive pieces. A piece the line cannot take ends in one write
// time-out, which its size keeps short.
constexpr size_t kImageLinePieceSize = 2048;

// Takes no notice of the lines taken (see ImageLineSplitter).
struct IgnoreLinesTaken {
    bool operator()(uint64_t) const { return true; }
};

// Splits bytes fed in chunks of any size into lines and hands each line to
// sink(bytes, size, line_ends) as one or more pieces (bytes valid during the
// call only); line_ends marks the last piece of a line. An empty line gives
// no piece. After each line feed, once its line is handed on, it calls
// line_taken(bytes) with the count of bytes fed up to and including that
// line feed, empty lines included. A sink or a line_taken returning false
// stops the stream: nothing more is handed on.
template <typename Sink, typename LineTaken = IgnoreLinesTaken>
class ImageLineSplitter {
public:
    explicit ImageLineSplitter(Sink sink, LineTaken line_taken = LineTaken())
        : sink_(sink), line_taken_(line_taken) {}

    // Takes the next bytes of the image. Returns false once the data has
    // ended (a Ctrl-Z) or the sink has stopped the stream; bytes fed after
    // that are ignored.
    bool Feed(const uint8_t* bytes, size_t size) {
        if (ended_) return false;
        const uint8_t* const end = bytes + size;
        const uint8_t* run = bytes;
        while (run < end) {
            const uint8_t* stop = run;
            while (stop < end && *stop != kLineFeed && *stop != kEndOfData) ++stop;
            if (stop > run) {
                // Bytes follow the held CR, so it was data. A CR that ends
                // the run is held until the next byte shows what it is.
                if (carriage_return_held_ && !Append(&kCarriageReturn, 1)) return false;
                carriage_return_held_ = stop[-1] == kCarriageReturn;
                if (!Append(run, static_cast<size_t>(stop - run) - (carriage_return_held_ ? 1 : 0))) return false;
            }
            if (stop == end) break;
            if (*stop == kEndOfData) {
                Finish();
                return false;
            }
            carriage_return_held_ = false;  // CR LF: the CR belongs to the line end
            if (!EndLine()) return false;
            run = stop + 1;
            if (!line_taken_(fed_ + static_cast<uint64_t>(run - bytes))) return Stop();
        }
        fed_ += size;
        return true;
    }

    // The end of the image: a last line without a line feed goes out.
    // Returns false when the sink stopped the stream.
    bool Finish() {
        if (ended_) return !stopped_;
        if (carriage_return_held_ && !Append(&kCarriageReturn, 1)) return false;
        carriage_return_held_ = false;
        const bool sent = EndLine();
        ended_ = true;
        return sent;
    }

    bool Stopped() const { return stopped_; }

private:
    static constexpr uint8_t kLineFeed = 0x0A;
    static constexpr uint8_t kCarriageReturn = 0x0D;
    static constexpr uint8_t kEndOfData = 0x1A;  // Ctrl-Z

    // A full piece goes out only when more bytes of its line follow, so a
    // line of exactly one piece's size still goes out as one.
    bool Append(const uint8_t* bytes, size_t size) {
        while (size > 0) {
            if (held_ == sizeof line_ && !Hand(false)) return false;
            const size_t room = sizeof line_ - held_;
            const size_t take = size < room ? size : room;
            std::memcpy(line_ + held_, bytes, take);
            held_ += take;
            bytes += take;
            size -= take;
        }
        return true;
    }

    bool EndLine() { return held_ == 0 || Hand(true); }

    bool Hand(bool line_ends) {
        const size_t size = held_;
        held_ = 0;
        return sink_(static_cast<const uint8_t*>(line_), size, line_ends) || Stop();
    }

    bool Stop() {
        stopped_ = true;
        ended_ = true;
        return false;
    }

    Sink sink_;
    LineTaken line_taken_;
    uint64_t fed_ = 0;                   // bytes fed before the chunk under way
    uint8_t line_[kImageLinePieceSize];
    size_t held_ = 0;                    // bytes of the line under way not yet handed on
    bool carriage_return_held_ = false;  // a CR at the end of a chunk: data or line end?
    bool ended_ = false;
    bool stopped_ = false;
};

enum class ImageRead {
    kComplete,   // every line up to the end of the data went to the sink
    kReadError,  // reading failed before the end: the lines after it never came
    kStopped,    // the sink or line_taken stopped the stream
};

// Streams a whole image through a splitter: read(block, size) fills block
// and gives the bytes read, 0 at the end of the file, a negative number on a
// read error. A read error is never taken for the end: the last line would
// go out cut. line_taken is the splitter's.
template <typename Read, typename Sink, typename LineTaken = IgnoreLinesTaken>
ImageRead StreamImageLines(Read read, Sink sink, LineTaken line_taken = LineTaken()) {
    ImageLineSplitter<Sink, LineTaken> splitter(sink, line_taken);
    uint8_t block[kImageBlockSize];
    for (;;) {
        const long got = read(block, sizeof block);
        if (got < 0) return ImageRead::kReadError;
        if (got == 0 || !splitter.Feed(block, static_cast<size_t>(got))) break;
    }
    if (!splitter.Finish()) return ImageRead::kStopped;
    return ImageRead::kComplete;
}

}  // namespace kro
