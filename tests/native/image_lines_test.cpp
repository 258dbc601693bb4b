// Splitting a firmware image into the lines the loader receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/image_lines.h"

namespace kro {
namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string image;
    Lines lines;
};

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

// Feeds the image in chunks of chunk_size, so every chunk boundary falls at
// every position once over all sizes: inside CR LF pairs, before a Ctrl-Z.
Lines Split(const std::string& image, size_t chunk_size) {
    Lines lines;
    ImageLineSplitter splitter([&](const uint8_t* bytes, size_t size) {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), size);
    });
    const auto* data = reinterpret_cast<const uint8_t*>(image.data());
    for (size_t at = 0; at < image.size(); at += chunk_size) {
        if (!splitter.Feed(data + at, std::min(chunk_size, image.size() - at))) break;
    }
    splitter.Finish();
    return lines;
}

TEST(ImageLineSplitter, TextModeRulesHoldAtEveryChunkBoundary) {
    for (const SplitCase& c : kSplitCases) {
        for (size_t chunk = 1; chunk <= c.image.size() + 1; ++chunk) {
            EXPECT_EQ(Split(c.image, chunk), c.lines) << c.name << ", chunks of " << chunk;
        }
    }
}

// The scanner alone holds no line: its pieces, joined up to each line end,
// are the splitter's lines, and none is longer than the chunk it came in.
class PieceCollector : public ImageLineEvents {
public:
    explicit PieceCollector(size_t chunk_size) : chunk_size_(chunk_size) {}
    void Bytes(const uint8_t* bytes, size_t size) override {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, chunk_size_);
        line_.append(reinterpret_cast<const char*>(bytes), size);
    }
    void LineEnd() override {
        if (!line_.empty()) lines.push_back(line_);
        line_.clear();
    }
    Lines lines;

private:
    size_t chunk_size_;
    std::string line_;
};

TEST(ImageLineScanner, PiecesAreNeverLongerThanTheirChunk) {
    for (const SplitCase& c : kSplitCases) {
        for (size_t chunk = 1; chunk <= c.image.size() + 1; ++chunk) {
            PieceCollector collector(chunk);
            ImageLineScanner scanner(collector);
            const auto* data = reinterpret_cast<const uint8_t*>(c.image.data());
            for (size_t at = 0; at < c.image.size(); at += chunk) {
                if (!scanner.Feed(data + at, std::min(chunk, c.image.size() - at))) break;
            }
            scanner.Finish();
            EXPECT_EQ(collector.lines, c.lines) << c.name << ", chunks of " << chunk;
        }
    }
}

TEST(ImageLineSplitter, BytesFedAfterCtrlZAreRefused) {
    Lines lines;
    ImageLineSplitter splitter([&](const uint8_t* bytes, size_t size) {
        lines.emplace_back(reinterpret_cast<const char*>(bytes), size);
    });
    const uint8_t before[] = {'a', 0x1A, 'b'};
    const uint8_t after[] = {'c', '\n'};
    EXPECT_FALSE(splitter.Feed(before, sizeof before));
    EXPECT_FALSE(splitter.Feed(after, sizeof after));
    splitter.Finish();
    EXPECT_EQ(lines, Lines{"a"});
}

class ImageFileTest : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }

    const char* Write(const std::string& content) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return path_.c_str();
    }

    ImageRead Read(const char* path, Lines& lines) {
        return ForEachImageLine(path, [&](const uint8_t* bytes, size_t size) {
            lines.emplace_back(reinterpret_cast<const char*>(bytes), size);
        });
    }

    std::string path_ = ::testing::TempDir() + "image_lines_test.txt";
};

TEST_F(ImageFileTest, LinesSpanningBlocksComeOutWhole) {
    // A CR LF split by the block boundary, and a line longer than a block.
    const std::string first(kImageBlockSize - 1, 'a');
    const std::string second(3 * kImageBlockSize + 5, 'b');
    Lines lines;
    EXPECT_EQ(Read(Write(first + "\r\n" + second + "\r\nc"), lines), ImageRead::kComplete);
    EXPECT_EQ(lines, (Lines{first, second, "c"}));
}

TEST_F(ImageFileTest, CtrlZInALaterBlockEndsTheData) {
    const std::string first(kImageBlockSize + 10, 'a');
    Lines lines;
    EXPECT_EQ(Read(Write(first + "\nb\x1A" "c\n"), lines), ImageRead::kComplete);
    EXPECT_EQ(lines, (Lines{first, "b"}));
}

TEST_F(ImageFileTest, UnreadableFilesSendNothing) {
    Lines lines;
    EXPECT_EQ(Read(nullptr, lines), ImageRead::kNotOpened);
    EXPECT_EQ(Read((path_ + ".missing").c_str(), lines), ImageRead::kNotOpened);
    EXPECT_TRUE(lines.empty());
}

TEST_F(ImageFileTest, ReadErrorIsNotTakenForTheEnd) {
    // A directory opens on Linux but every read of it fails.
    Lines lines;
    EXPECT_EQ(Read(::testing::TempDir().c_str(), lines), ImageRead::kCutShort);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace kro
