// What kro checks in a firmware image before anything is sent: that it has
// a line to send, and that every byte is one a text image can hold:
// printable ASCII, tab, CR, LF, and a Ctrl-Z only as the file's last byte.
// It also counts what the loader will get, by the library's own line rules
// (firmware/image_lines.h). Pure: fed in chunks of any size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/image_lines.h"

namespace kro::cli {

struct ImageCheck {
    uint64_t file_bytes = 0;
    bool has_bad_byte = false;
    uint64_t bad_offset = 0;  // of the first byte a text image cannot hold
    uint8_t bad_byte = 0;
    uint64_t line_bytes = 0;  // what goes to the loader: the lines without their ends
    uint64_t lines = 0;

    bool Empty() const { return lines == 0; }
};

class ImageChecker {
public:
    ImageChecker() : lines_(LineCounter{&check_}) {}
    ImageChecker(const ImageChecker&) = delete;
    ImageChecker& operator=(const ImageChecker&) = delete;

    void Feed(const uint8_t* bytes, size_t size);
    // The check of everything fed.
    ImageCheck Finish();

private:
    struct LineCounter {
        ImageCheck* check;
        bool operator()(const uint8_t*, size_t size, bool line_ends) const {
            check->line_bytes += size;
            if (line_ends) ++check->lines;
            return true;
        }
    };

    ImageCheck check_;
    ImageLineSplitter<LineCounter> lines_;
    bool ctrl_z_seen_ = false;  // any byte after it makes the Ctrl-Z a bad byte
    uint64_t ctrl_z_offset_ = 0;
};

}  // namespace kro::cli
