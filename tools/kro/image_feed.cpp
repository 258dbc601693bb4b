#include "kro/image_feed.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "firmware/image_lines.h"

namespace kro::cli {
namespace {

// The pipe has no buffer of its own, so a write completes once the library
// has read it: the count lags what the library holds by at most one piece.
constexpr DWORD kPieceSize = 4096;

// A splitter sink that only counts the line bytes it is handed.
struct LineByteCounter {
    uint64_t* count;
    bool operator()(const uint8_t*, size_t size, bool) const {
        *count += size;
        return true;
    }
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File OpenImage(const std::wstring& path) { return File(_wfopen(path.c_str(), L"rb"), std::fclose); }

HANDLE MakePipe(const std::string& path, bool first) {
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
}

}  // namespace

bool CountImageLineBytes(const std::wstring& path, uint64_t& line_bytes) {
    const File file = OpenImage(path);
    if (!file) return false;
    uint64_t count = 0;
    const auto read = [&file](uint8_t* block, size_t size) -> long {
        const size_t got = std::fread(block, 1, size, file.get());
        return std::ferror(file.get()) ? -1 : static_cast<long>(got);
    };
    if (StreamImageLines(read, LineByteCounter{&count}) != ImageRead::kComplete) return false;
    line_bytes = count;
    return true;
}

ImageFeed::ImageFeed(std::wstring image_path) : image_path_(std::move(image_path)) {
    pipe_path_ = "\\\\.\\pipe\\kro-image-" + std::to_string(GetCurrentProcessId());
    pipe_ = MakePipe(pipe_path_, true);
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    feeder_ = std::thread([this] { Serve(); });
}

ImageFeed::~ImageFeed() {
    if (feeder_.joinable()) {
        SetEvent(stop_);
        feeder_.join();
    }
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (stop_) CloseHandle(stop_);
}

bool ImageFeed::Wait(OVERLAPPED& overlapped) {
    const HANDLE events[] = {overlapped.hEvent, stop_};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
    CancelIo(pipe_);
    DWORD ignored = 0;
    GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
    return false;
}

bool ImageFeed::FeedOnce() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> event(overlapped.hEvent, CloseHandle);
    DWORD done = 0;
    if (!ConnectNamedPipe(pipe_, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!Wait(overlapped) || !GetOverlappedResult(pipe_, &overlapped, &done, FALSE)) return false;
        } else if (error != ERROR_PIPE_CONNECTED) {
            return false;
        }
    }
    line_bytes_read_ = 0;
    const File file = OpenImage(image_path_);
    if (!file) return true;  // the library sees an empty image; kro finds nothing read
    uint64_t count = 0;
    ImageLineSplitter<LineByteCounter> splitter(LineByteCounter{&count});
    static uint8_t block[kImageBlockSize];
    bool more = true;
    while (more) {
        const size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got == 0) break;
        for (size_t at = 0; at < got && more; at += kPieceSize) {
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(kPieceSize, got - at));
            ResetEvent(overlapped.hEvent);
            if (!WriteFile(pipe_, block + at, piece, nullptr, &overlapped)) {
                if (GetLastError() != ERROR_IO_PENDING || !Wait(overlapped)) return false;
            }
            if (!GetOverlappedResult(pipe_, &overlapped, &done, FALSE) || done != piece) return true;  // the library let go
            // Up to a Ctrl-Z: the library reads no further.
            more = splitter.Feed(block + at, piece);
            line_bytes_read_ = count;
        }
    }
    // After a read error the library sees the image end early, as at any
    // close of the pipe: kro then finds fewer line bytes read than it counted.
    return true;
}

void ImageFeed::Serve() {
    // The library may open the image more than once: each opening reads it
    // from the start, on a new instance of the pipe.
    while (FeedOnce()) {
        CloseHandle(pipe_);  // the library reads what is left in the pipe, then its end
        pipe_ = MakePipe(pipe_path_, false);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return;
    }
}

}  // namespace kro::cli
