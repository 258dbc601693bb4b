/*
 * Formats a job's progress and writes it to the given stream in one of two ways, chosen by
 * columns_. With a width, Update redraws one line in place and remembers it in drawn_; without
 * one, it prints a line when a new tenth is reached. Finish must follow the last Update on a
 * terminal, or later output would run on from the bar.
 */
#include "kro/progress_bar.h"

#include <algorithm>
#include <utility>

namespace kro::cli {
namespace {

constexpr int kMinimumBar = 10;  // narrower than this, the bar is left out

int Percent(uint64_t done, uint64_t total) {
    return total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
}

std::string Figures(uint64_t done, uint64_t total, double seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%3d%%  %llu of %llu bytes  %.1f s", Percent(done, total), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), seconds);
    return text;
}

}  // namespace

std::string ProgressText(uint64_t done, uint64_t total, double seconds, int columns) {
    const std::string figures = Figures(done, total, seconds);
    // At 80 columns, figures of 28 characters leave 80 - 1 - 28 - 3 = 48 cells; at half done 24 of
    // them are '#', and the whole text is 79 characters long.
    const int room = columns - 1 - static_cast<int>(figures.size()) - 3;  // "[", "] " and the last column
    if (room < kMinimumBar) return figures.substr(0, static_cast<size_t>(std::max(columns - 1, 0)));
    const double share = total == 0 ? 1.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    const int filled = static_cast<int>(share * room);
    return "[" + std::string(filled, '#') + std::string(room - filled, '.') + "] " + figures;
}

ProgressBar::ProgressBar(std::FILE* stream, int columns, std::string label)
    : stream_(stream), columns_(columns), label_(std::move(label)) {}

void ProgressBar::Update(uint64_t done, uint64_t total, double seconds) {
    if (columns_ > 0) {
        const std::string text = ProgressText(done, total, seconds, columns_);
        if (text == drawn_) return;
        // Padded to the width drawn before, so nothing of a longer bar stays.
        std::fprintf(stream_, "\r%s%s", text.c_str(), std::string(drawn_.size() > text.size() ? drawn_.size() - text.size() : 0, ' ').c_str());
        drawn_ = text;
    } else {
        // last_tenth_ starts at -1, so 0% prints too. A jump from 12% to 57% prints one line, for
        // tenth 5, and a fall back prints none.
        const int tenth = Percent(done, total) / 10;
        if (tenth <= last_tenth_) return;
        last_tenth_ = tenth;
        std::fprintf(stream_, "%s: %s\n", label_.c_str(), Figures(done, total, seconds).c_str());
    }
    std::fflush(stream_);
}

void ProgressBar::Finish() {
    if (columns_ <= 0 || drawn_.empty()) return;
    std::fprintf(stream_, "\n");
    std::fflush(stream_);
    drawn_.clear();
}

}  // namespace kro::cli
