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

// Receives each non-empty line; the bytes are valid only during the call.
using ImageLineSink = std::function<void(const uint8_t* bytes, size_t size)>;

// Splits bytes fed in chunks of any size into lines. Holds at most the line
// under way, never more of the image.
class ImageLineSplitter {
public:
    explicit ImageLineSplitter(ImageLineSink sink) : sink_(std::move(sink)) {}

    // Takes the next bytes of the image. Returns false once a Ctrl-Z has
    // ended the data; bytes fed after it are ignored.
    bool Feed(const uint8_t* bytes, size_t size);

    // The end of the image: a last line without a line feed goes out.
    void Finish();

private:
    void EndLine();

    ImageLineSink sink_;
    std::vector<uint8_t> line_;
    bool carriage_return_held_ = false;  // a CR at the end of a chunk: data or line end?
    bool ended_ = false;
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
