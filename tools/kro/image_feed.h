// Hands the library a firmware image through a named pipe that kro feeds
// from the file, so that kro knows how much of the image the library has
// actually read. The library gets the pipe's name as its image path; kro
// opens the file itself, by its UTF-16 name.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kro::cli {

// The bytes of the image that go on the line, by the library's own line
// rules, read through in blocks; false when the file cannot be read.
bool CountImageLineBytes(const std::wstring& path, uint64_t& line_bytes);

class ImageFeed {
public:
    explicit ImageFeed(std::wstring image_path);
    ~ImageFeed();  // stops feeding and waits for the feeder
    ImageFeed(const ImageFeed&) = delete;
    ImageFeed& operator=(const ImageFeed&) = delete;

    // False when the pipe could not be made; the feeder then never runs.
    bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
    const std::string& PipePath() const { return pipe_path_; }
    // The image's line bytes the library has taken from the pipe so far, in
    // its latest reading of the image.
    uint64_t LineBytesRead() const { return line_bytes_read_; }

private:
    void Serve();
    bool Wait(OVERLAPPED& overlapped);  // false once stopped or failed
    bool FeedOnce();                    // one reading of the image by the library

    const std::wstring image_path_;
    std::string pipe_path_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::atomic<uint64_t> line_bytes_read_{0};
    std::thread feeder_;
};

}  // namespace kro::cli
