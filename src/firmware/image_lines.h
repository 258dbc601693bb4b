// The firmware image as the loader takes it: one line at a time, line ends
// stripped. The rules are those of a text-mode read, applied to raw bytes so
// they hold exactly whatever the C runtime does: CR LF and LF both end a
// line, a CR anywhere else is data, a Ctrl-Z ends the data, empty lines are
// dropped and a last line without a line feed still counts. Pure: no
// platform headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kro {

// The line rules alone, for a reader of the image that must not hold a
// line: each line's bytes go to Bytes in pieces as they come, and each line
// end (an empty line's too) to LineEnd. Holds nothing but a CR whose meaning
// the next byte decides.
class ImageLineEvents {
public:
    virtual void Bytes(const uint8_t* bytes, size_t size) = 0;
    virtual void LineEnd() = 0;

protected:
    ~ImageLineEvents() = default;
};

class ImageLineScanner {
public:
    explicit ImageLineScanner(ImageLineEvents& events) : events_(events) {}

    // Takes the next bytes of the image. Returns false once a Ctrl-Z has
    // ended the data; bytes fed after it are ignored.
    bool Feed(const uint8_t* bytes, size_t size);

    // The end of the image: a last line without a line feed ends here.
    void Finish();

private:
    void ReleaseHeldCarriageReturn();

    ImageLineEvents& events_;
    bool carriage_return_held_ = false;  // a CR at the end of a chunk: data or line end?
    bool ended_ = false;
};

// Receives each non-empty line; the bytes are valid only during the call.
using ImageLineSink = std::function<void(const uint8_t* bytes, size_t size)>;

// Splits bytes fed in chunks of any size into whole lines. Holds at most the
// line under way, never more of the image.
class ImageLineSplitter : private ImageLineEvents {
public:
    explicit ImageLineSplitter(ImageLineSink sink) : sink_(std::move(sink)), scanner_(*this) {}

    bool Feed(const uint8_t* bytes, size_t size) { return scanner_.Feed(bytes, size); }
    void Finish() { scanner_.Finish(); }

private:
    void Bytes(const uint8_t* bytes, size_t size) override { line_.insert(line_.end(), bytes, bytes + size); }
    void LineEnd() override;

    ImageLineSink sink_;
    ImageLineScanner scanner_;
    std::vector<uint8_t> line_;
};

// The image file is read in binary blocks of this size.
constexpr size_t kImageBlockSize = 16 * 1024;

enum class ImageRead {
    kComplete,   // every line up to the end of the data went to the sink
    kNotOpened,  // the file cannot be opened (a null path included): no line
    kCutShort,   // a read error, or a line too long to hold, ended it early
};

// Hands every line of the file at path to sink, in order.
ImageRead ForEachImageLine(const char* path, const ImageLineSink& sink);

}  // namespace kro
