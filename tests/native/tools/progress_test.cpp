// The progress bar: on a terminal one line that fits its width, redrawn in
// place; elsewhere a plain line at each tenth.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kro/progress_bar.h"

namespace kro::cli {
namespace {

// What the bar wrote to its stream.
template <typename Draw>
std::string Drawn(int columns, Draw&& draw) {
    std::FILE* stream = std::tmpfile();
    ProgressBar bar(stream, columns, "fw-update");
    draw(bar);
    std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
    std::rewind(stream);
    text.resize(std::fread(text.data(), 1, text.size(), stream));
    std::fclose(stream);
    return text;
}

TEST(ProgressBar, FitsTheTerminalsWidth) {
    for (const int columns : {50, 80, 120, 300}) {
        const std::string text = ProgressText(2757, 5515, 1.25, columns);
        EXPECT_EQ(text.size(), static_cast<size_t>(columns - 1)) << text;
        EXPECT_EQ(text.substr(text.size() - 33), "]  49%  2757 of 5515 bytes  1.2 s") << text;
        EXPECT_EQ(text.front(), '[');
    }
    EXPECT_EQ(ProgressText(0, 5515, 0, 50), "[" + std::string(18, '.') + "]   0%  0 of 5515 bytes  0.0 s");
    EXPECT_EQ(ProgressText(5515, 5515, 2, 50), "[" + std::string(15, '#') + "] 100%  5515 of 5515 bytes  2.0 s");
    EXPECT_EQ(ProgressText(1, 2, 0, 50), "[" + std::string(10, '#') + std::string(11, '.') + "]  50%  1 of 2 bytes  0.0 s");
    // Too narrow for a bar: the figures, cut to the width.
    EXPECT_EQ(ProgressText(10, 100, 0, 30), " 10%  10 of 100 bytes  0.0 s");
    EXPECT_EQ(ProgressText(10, 100, 0, 12), " 10%  10 of");
    EXPECT_EQ(ProgressText(0, 0, 0, 40), "[" + std::string(11, '#') + "] 100%  0 of 0 bytes  0.0 s");
}

TEST(ProgressBar, RedrawsInPlaceOnATerminalAndEndsItsLine) {
    const std::string text = Drawn(50, [](ProgressBar& bar) {
        bar.Update(0, 100, 0);
        bar.Update(0, 100, 0);  // nothing new: not drawn again
        bar.Update(100, 100, 0.5);
        bar.Finish();
    });
    EXPECT_EQ(text, "\r" + ProgressText(0, 100, 0, 50) + "\r" + ProgressText(100, 100, 0.5, 50) + "\n");
    EXPECT_EQ(Drawn(50, [](ProgressBar& bar) { bar.Finish(); }), "");  // nothing drawn, no empty line
}

TEST(ProgressBar, WritesAPlainLineAtEachTenthElsewhere) {
    const std::string text = Drawn(0, [](ProgressBar& bar) {
        for (uint64_t done = 0; done <= 1000; done += 7) bar.Update(done, 1000, 0);
        bar.Update(1000, 1000, 3);
        bar.Finish();
    });
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 11u) << text;  // 0 %, each tenth, 100 %
    EXPECT_EQ(text.substr(0, text.find('\n')), "fw-update:   0%  0 of 1000 bytes  0.0 s");
    EXPECT_NE(text.find("\nfw-update: 100%  1000 of 1000 bytes  3.0 s\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kro::cli
