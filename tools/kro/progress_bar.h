// How far a long job has come, on standard error: on a terminal one bar
// that fits the window's width, redrawn in place; elsewhere (a file, a
// pipe) a plain line at each tenth, never a redraw. Pure: the stream and
// the terminal's width are given, so it is tested natively.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kro::cli {

class ProgressBar {
public:
    // columns: the terminal's width, or 0 when the stream is no terminal.
    // label starts each plain line ("fw-update").
    ProgressBar(std::FILE* stream, int columns, std::string label);

    // done of total bytes after seconds; total 0 counts as done.
    void Update(uint64_t done, uint64_t total, double seconds);
    // Ends the bar's line, so that what follows starts a line of its own.
    void Finish();

private:
    std::FILE* stream_;
    int columns_;
    std::string label_;
    std::string drawn_;   // the bar as last drawn; empty before the first
    int last_tenth_ = -1;  // the tenth of the last plain line
};

// The bar's text for a terminal of that many columns: "[###...]  50%  N of
// M bytes  T s", at most columns - 1 characters (the last column would wrap).
std::string ProgressText(uint64_t done, uint64_t total, double seconds, int columns);

}  // namespace kro::cli
