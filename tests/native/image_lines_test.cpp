// Splitting a firmware image into the lines the loader receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/image_lines.h"

namespace kro {
namespace {

using Lines = std::vector<std::string>;

// Runs small images through ImageLineSplitter, and temporary files through StreamImageLines, and
// compares the lines that reach a sink with the expected ones. The splitter carries state from one
// Feed to the next, such as a CR whose meaning depends on the byte after it, so the same image is
// cut at many chunk sizes and must give the same lines each time. The calling order is Feed until
// it returns false or the data runs out, then Finish, which settles whatever is still open.
struct SplitCase {
    const char* name;
    std::string image;
    Lines lines;
};

// A line ends at LF, and at most one CR directly before it goes with it: "ab\r\r\n" leaves "ab\r".
// Some literals are split after \x1A because a hex escape would otherwise take in following
// letters such as "ef" as more digits. The NUL case passes its sizes, since a plain C string would
// stop at the NUL.
const SplitCase kSplitCases[] = {
    {"LF ends", "ab\ncd\n", {"ab", "cd"}},
    {"CR LF ends", "ab\r\ncd\r\n", {"ab", "cd"}},
    {"mixed ends", "ab\r\ncd\nef\r\n", {"ab", "cd", "ef"}},
    {"last line without LF", "ab\ncd", {"ab", "cd"}},
    {"lone CR is data", "a\rb\n\rc\n", {"a\rb", "\rc"}},
    {"CR before CR LF is data", "ab\r\r\n", {"ab\r"}},
    {"CR at the very end is data", "ab\ncd\r", {"ab", "cd\r"}},
    {"a line of one CR", "ab\n\r", {"ab", "\r"}},
    {"empty lines dropped", "\n\nab\n\r\n\n", {"ab"}},
    {"empty file", "", {}},
    {"Ctrl-Z ends the data", std::string("ab\ncd\x1A" "ef\ngh\n"), {"ab", "cd"}},
    {"Ctrl-Z at line start", std::string("ab\n\x1A" "cd\n"), {"ab"}},
    {"CR before Ctrl-Z is data", std::string("ab\r\x1A\n"), {"ab\r"}},
    {"Ctrl-Z first", std::string("\x1A" "ab\n"), {}},
    {"NUL and high bytes are data", std::string("a\0b\xFF\n", 5), {std::string("a\0b\xFF", 4)}},
};

// Collects what a splitter hands on: the pieces of each line joined, and
// the size of every piece.
struct Collected {
    Lines lines;
    // Sizes run on across lines; only tests that feed a single line compare them.
    std::vector<size_t> pieces;
    // Bytes of the line still being received. It must be empty after Finish, or a line was begun
    // without its end being reported.
    std::string partial;

    auto Sink() {
        // The sink keeps a pointer to this object, so the Collected must stay in place and outlive
        // the splitter; the tests declare it first for that reason.
        return [this](const uint8_t* bytes, size_t size, bool line_ends) {
            EXPECT_GT(size, 0u) << "no empty piece";
            partial.append(reinterpret_cast<const char*>(bytes), size);
            pieces.push_back(size);
            // A long line arrives in several pieces, and only the last one has line_ends set.
            if (line_ends) {
                lines.push_back(partial);
                partial.clear();
            }
            return true;
        };
    }
};

// Feeds the image in chunks of chunk_size, so every chunk boundary falls at
// every position once over all sizes: inside CR LF pairs, before a Ctrl-Z.
Lines Split(const std::string& image, size_t chunk_size) {
    Collected out;
    ImageLineSplitter splitter(out.Sink());
    const auto* data = reinterpret_cast<const uint8_t*>(image.data());
    for (size_t at = 0; at < image.size(); at += chunk_size) {
        // Feed returns false once Ctrl-Z has ended the data, so the remaining chunks are not
        // offered.
        if (!splitter.Feed(data + at, std::min(chunk_size, image.size() - at))) break;
    }
    // Needed even after an early break. For "ab\ncd\r", only the end of the input shows that no LF
    // follows the CR and that it is data.
    splitter.Finish();
    EXPECT_TRUE(out.partial.empty()) << "every line ends";
    return out.lines;
}

TEST(ImageLineSplitter, TextModeRulesHoldAtEveryChunkBoundary) {
    for (const SplitCase& c : kSplitCases) {
        // The upper limit of size + 1 also gives the empty image one round, in which nothing is
        // fed and only Finish runs.
        for (size_t chunk = 1; chunk <= c.image.size() + 1; ++chunk) {
            EXPECT_EQ(Split(c.image, chunk), c.lines) << c.name << ", chunks of " << chunk;
        }
    }
}

TEST(ImageLineSplitter, BytesFedAfterCtrlZAreRefused) {
    Collected out;
    ImageLineSplitter splitter(out.Sink());
    const uint8_t before[] = {'a', 0x1A, 'b'};
    const uint8_t after[] = {'c', '\n'};
    // The Ctrl-Z lies inside this chunk: the "a" before it is kept, the "b" after it is dropped,
    // and the result is already false.
    EXPECT_FALSE(splitter.Feed(before, sizeof before));
    EXPECT_FALSE(splitter.Feed(after, sizeof after));
    // An end by Ctrl-Z counts as a normal end, so Finish succeeds here; it fails after a sink has
    // asked to stop.
    EXPECT_TRUE(splitter.Finish());
    EXPECT_EQ(out.lines, Lines{"a"});
}

TEST(ImageLineSplitter, LongLinesGoOutWholeInConsecutivePieces) {
    const size_t piece = kImageLinePieceSize;
    struct LongCase {
        const char* name;
        size_t length;
        std::vector<size_t> pieces;
    };
    const LongCase cases[] = {
        {"exactly one piece", piece, {piece}},
        {"one byte more", piece + 1, {piece, 1}},
        {"three pieces", 2 * piece + 7, {piece, piece, 7}},
    };
    for (const LongCase& c : cases) {
        std::string line;
        // Cycling through the alphabet makes a lost, repeated or swapped piece visible in the
        // comparison, which one repeated letter could hide.
        for (size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
        // Ends in CR LF, or in a CR at the end of the file, which is data:
        // the held CR then meets a full piece.
        for (const std::string& end : {std::string("\r\n"), std::string("\r")}) {
            // Single bytes, a size that drifts against the piece boundaries, exactly one piece,
            // and the whole image at once.
            for (size_t chunk : {size_t{1}, size_t{7}, piece, line.size() + end.size()}) {
                SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
                Collected out;
                ImageLineSplitter splitter(out.Sink());
                const std::string image = line + end;
                const auto* data = reinterpret_cast<const uint8_t*>(image.data());
                for (size_t at = 0; at < image.size(); at += chunk)
                    splitter.Feed(data + at, std::min(chunk, image.size() - at));
                splitter.Finish();
                const std::string sent = end == "\r" ? line + "\r" : line;
                EXPECT_EQ(out.lines, Lines{sent});
                std::vector<size_t> expected = c.pieces;
                if (end == "\r") {
                    // The data CR is one more byte of the line.
                    if (expected.back() == piece) {
                        // A full last piece has no room for the CR, so {piece} becomes {piece, 1}.
                        expected.push_back(1);
                    } else {
                        // A last piece with room takes the CR in: {piece, 1} becomes {piece, 2}.
                        ++expected.back();
                    }
                }
                EXPECT_EQ(out.pieces, expected);
            }
        }
    }
}

TEST(ImageLineSplitter, ASinkThatStopsGetsNothingMore) {
    // With chunks of 100 the whole image goes in by one Feed, so the stop must also take effect in
    // the middle of a chunk.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{100}}) {
        SCOPED_TRACE(chunk);
        Lines lines;
        ImageLineSplitter splitter([&](const uint8_t* bytes, size_t size, bool) {
            lines.emplace_back(reinterpret_cast<const char*>(bytes), size);
            // Accepts "ab" and then stops at "cd", which has already been handed over and so stays
            // in the list.
            return lines.size() < 2;
        });
        const std::string image = "ab\ncd\nef\ngh";
        const auto* data = reinterpret_cast<const uint8_t*>(image.data());
        bool more = true;
        for (size_t at = 0; at < image.size() && more; at += chunk)
            more = splitter.Feed(data + at, std::min(chunk, image.size() - at));
        EXPECT_FALSE(more);
        EXPECT_FALSE(splitter.Finish());
        EXPECT_TRUE(splitter.Stopped());
        EXPECT_EQ(lines, (Lines{"ab", "cd"}));
    }
}

// After each line feed the splitter names the bytes taken through it, at
// every chunking; a line_taken that says stop ends the stream there.
TEST(ImageLineSplitter, EachLineFeedTakenIsCountedThroughItsEnd) {
    const std::string image = "ab\r\n\ncd\ref\n\x1Agh\n";
    // Counts include the line ends: "ab\r\n" ends at 4, the empty line at 5 although the sink gets
    // nothing for it, and "cd\ref\n" at 11. The LF after Ctrl-Z is not counted.
    const std::vector<uint64_t> expected = {4, 5, 11};
    for (size_t chunk = 1; chunk <= image.size(); ++chunk) {
        SCOPED_TRACE(chunk);
        Collected out;
        std::vector<uint64_t> taken;
        ImageLineSplitter splitter(out.Sink(), [&](uint64_t bytes) {
            taken.push_back(bytes);
            return true;
        });
        const auto* data = reinterpret_cast<const uint8_t*>(image.data());
        for (size_t at = 0; at < image.size(); at += chunk) {
            if (!splitter.Feed(data + at, std::min(chunk, image.size() - at))) break;
        }
        EXPECT_TRUE(splitter.Finish());
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(out.lines, (Lines{"ab", "cd\ref"}));

        Collected stopped;
        // Goes on at 4 and stops at 5, so the stop falls on the empty line and "cd\ref" must not
        // reach the sink.
        ImageLineSplitter stopping(stopped.Sink(), [](uint64_t bytes) { return bytes < 5; });
        for (size_t at = 0; at < image.size(); at += chunk) {
            if (!stopping.Feed(data + at, std::min(chunk, image.size() - at))) break;
        }
        EXPECT_FALSE(stopping.Finish());
        EXPECT_TRUE(stopping.Stopped());
        EXPECT_EQ(stopped.lines, Lines{"ab"}) << "nothing after the stop";
    }
}

class ImageFileTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }

    const char* Write(const std::string& content) {
        // Binary mode keeps CR LF and Ctrl-Z exactly as given on platforms whose text mode would
        // translate them.
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return path_.c_str();
    }

    // Streams the file with stdio, as a host would.
    ImageRead Read(const char* path, Lines& lines) {
        std::FILE* file = std::fopen(path, "rb");
        EXPECT_NE(file, nullptr) << path;
        // EXPECT_NE records the failure but does not leave the function, so this return keeps a
        // null file away from fread.
        if (file == nullptr) return ImageRead::kReadError;
        Collected out;
        const ImageRead result = StreamImageLines(
            [file](uint8_t* block, size_t size) {
                const size_t got = std::fread(block, 1, size, file);
                // fread returns 0 both at the end and on an error; ferror tells them apart, giving
                // 0 for the end and -1 for a failed read.
                return got == 0 && std::ferror(file) ? -1L : static_cast<long>(got);
            },
            out.Sink());
        std::fclose(file);
        lines = out.lines;
        return result;
    }

    std::string path_ = ::testing::TempDir() + "image_lines_test.txt";
};

TEST_F(ImageFileTest, LinesSpanningBlocksComeOutWhole) {
    // A CR LF split by the block boundary, and a line longer than a block.
    const std::string first(kImageBlockSize - 1, 'a');
    const std::string second(3 * kImageBlockSize + 5, 'b');
    Lines lines;
    // The first line is one byte short of a block, so its CR is the last byte of the first block
    // and its LF opens the second.
    EXPECT_EQ(Read(Write(first + "\r\n" + second + "\r\nc"), lines), ImageRead::kComplete);
    EXPECT_EQ(lines, (Lines{first, second, "c"}));
}

TEST_F(ImageFileTest, CtrlZInALaterBlockEndsTheData) {
    const std::string first(kImageBlockSize + 10, 'a');
    Lines lines;
    EXPECT_EQ(Read(Write(first + "\nb\x1A" "c\n"), lines), ImageRead::kComplete);
    EXPECT_EQ(lines, (Lines{first, "b"}));
}

TEST_F(ImageFileTest, ReadErrorIsNotTakenForTheEnd) {
    // A directory opens on Linux but every read of it fails.
    Lines lines;
    EXPECT_EQ(Read(::testing::TempDir().c_str(), lines), ImageRead::kReadError);
    // An empty file would give no lines either, so only the result above tells a failed read from
    // an empty image.
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kro
