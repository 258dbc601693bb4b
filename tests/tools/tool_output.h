// What the tools' tests on every system read out of the tools' output, and
// the images they update with: the same for the Windows build under Wine
// and the native one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kro::test {

struct CommandCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // a part of the standard output (or of the error, for a non-zero exit code)
};

// Runs kro for each case (run(args) gives its exit code, out and err): its
// exit code, and a part of its output; trace() adds what kro-sim heard to a
// failure's message.
template <class Run, class Trace>
void ExpectCommands(const std::vector<CommandCase>& cases, Run run, Trace trace) {
    for (const CommandCase& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        const auto result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << line << "\n" << result.out << result.err << trace();
        const std::string& text = c.exit_code == 0 ? result.out : result.err;
        EXPECT_NE(text.find(c.out), std::string::npos) << line << "\nout: " << result.out << "\nerr: " << result.err << trace();
    }
}

// How often part occurs in text.
inline size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The advice after a failed or cut-short update, the last line kro writes.
inline const std::string kRecoveryAdvice =
    "the reader may now hold no working firmware: run the same update again to recover it";

// The last line of text; from the advice on, when the line holds it.
inline std::string LastLine(const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = text.rfind('\n', end);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    const std::string line = text.substr(from, end + 1 - from);
    const size_t advice = line.find(kRecoveryAdvice);
    return advice == std::string::npos ? line : line.substr(advice);
}

// An image whose update takes seconds, set by the number of the library's
// writes, while its bytes come slower than kro-sim takes them: short lines.
// Long ones outrun kro-sim on a loaded machine: a pty takes a write before
// the far end has read it, so the purge before the closing 'E' frame drops
// the image's tail and the 'E' frames are answered late. Each line is 2
// bytes and CR LF; gives the line bytes.
inline uint64_t WriteLargeImage(const std::string& path, int lines) {
    std::ofstream image(path, std::ios::binary);
    for (int line = 0; line < lines; ++line) image << 'S' << line % 10 << "\r\n";
    return 2 * static_cast<uint64_t>(lines);
}

// The "N of M bytes" figures of the progress bar, in the order drawn.
inline std::vector<std::pair<uint64_t, uint64_t>> ProgressFigures(const std::string& err) {
    std::vector<std::pair<uint64_t, uint64_t>> figures;
    unsigned long long read = 0, total = 0;
    for (size_t at = err.find('%'); at != std::string::npos; at = err.find('%', at + 1)) {
        if (std::sscanf(err.c_str() + at + 1, " %llu of %llu bytes", &read, &total) == 2) figures.push_back({read, total});
    }
    return figures;
}

}  // namespace kro::test
