// kro's check of a firmware image before it sends anything: the first byte
// a text image cannot hold, whether there is a line to send, and what the
// loader gets, whatever the chunks it is read in.
#include <gtest/gtest.h>

#include <string>

#include "kro/image_check.h"

namespace kro::cli {
namespace {

// The expected result for one image. bad_offset counts from 0 over the whole image, not within a
// chunk, and means nothing when bad is false.
struct CheckCase {
    const char* name;
    std::string image;
    bool bad;
    uint64_t bad_offset;
    uint8_t bad_byte;
    uint64_t line_bytes;
    uint64_t lines;
};

// line_bytes leaves out LF, a CR right before LF and a final Ctrl-Z, and lines without bytes are
// not counted: ":10AA\n:20B\n" gives 5 + 4 = 9 bytes in 2 lines. A bad byte such as NUL does
// count, but a Ctrl-Z with bytes after it ends the count.
const CheckCase kCases[] = {
    {"LF ends", ":10AA\n:20B\n", false, 0, 0, 9, 2},
    {"CR LF, tab, no final end", ":10\tAA\r\n:20B", false, 0, 0, 10, 2},
    {"CR alone is data", "ab\rcd\r", false, 0, 0, 6, 1},
    {"a final Ctrl-Z", ":10AA\r\n\x1A", false, 0, 0, 5, 1},
    {"empty", "", false, 0, 0, 0, 0},
    {"line ends only", "\r\n\n\n", false, 0, 0, 0, 0},
    {"a Ctrl-Z alone", "\x1A", false, 0, 0, 0, 0},
    {"NUL", std::string("ab\0c\n", 5), true, 2, 0x00, 4, 1},
    {"the first of two bad bytes", "ab\x7F\x80\n", true, 2, 0x7F, 4, 1},
    {"a byte above 0x7F", ":10\xC3\xA9\n", true, 3, 0xC3, 5, 1},
    {"Ctrl-Z with bytes after it", "ab\n\x1A" "cd\n", true, 3, 0x1A, 2, 1},
    {"Ctrl-Z then a line end", "ab\x1A\n", true, 2, 0x1A, 2, 1},
    {"a bad byte after a Ctrl-Z names the Ctrl-Z", std::string("ab\x1A\0", 4), true, 2, 0x1A, 2, 1},
};

TEST(ImageChecker, NamesTheFirstBadByteAndCountsTheLinesAtEveryChunking) {
    for (const CheckCase& c : kCases) {
        // Size 1 puts every boundary between two bytes, and the last size passes the image whole.
        // An empty image still gets one round, with Finish called and no Feed before it.
        for (size_t chunk = 1; chunk <= c.image.size() + 1; ++chunk) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            ImageChecker checker;
            const auto* data = reinterpret_cast<const uint8_t*>(c.image.data());
            // The last chunk may be shorter. With "ab\x1A\n" in chunks of 3, Ctrl-Z ends the first
            // chunk, and only the next one shows that it is not final.
            for (size_t at = 0; at < c.image.size(); at += chunk) checker.Feed(data + at, std::min(chunk, c.image.size() - at));
            const ImageCheck check = checker.Finish();
            EXPECT_EQ(check.file_bytes, c.image.size());
            EXPECT_EQ(check.has_bad_byte, c.bad);
            if (c.bad) {
                EXPECT_EQ(check.bad_offset, c.bad_offset);
                EXPECT_EQ(check.bad_byte, c.bad_byte);
            }
            EXPECT_EQ(check.line_bytes, c.line_bytes);
            EXPECT_EQ(check.lines, c.lines);
            // Empty goes by lines, not by file size: a lone Ctrl-Z is a file of 1 byte and still
            // empty.
            EXPECT_EQ(check.Empty(), c.lines == 0);
        }
    }
}

}  // namespace
}  // namespace kro::cli
