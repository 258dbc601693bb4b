// A pty pair whose other end the reader model (tools/reader) serves on a
// thread of its own, as kro-sim serves a COM port: the reader for the
// native tests of the library and its bindings.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/reader_model.h"

namespace kro::test {

using reader::Bytes;
using reader::ReaderEvent;

// A pty pair: its master end, and the path of its terminal end (empty when
// it could not be made). Nobody reads the master end but its owner.
class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        // The pair carries bytes as they are, however the library sets its end.
        termios raw{};
        tcgetattr(master_, &raw);
        cfmakeraw(&raw);
        tcsetattr(master_, TCSANOW, &raw);
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    const std::string& Path() const { return path_; }
    // The name without "/dev/", as a port name is usually given.
    std::string Name() const { return path_.empty() ? "" : path_.substr(5); }

private:
    int master_ = -1;
    std::string path_;
};

// A pty pair whose other end the reader model serves on a thread of its own.
class PtyReader {
public:
    explicit PtyReader(kro::reader::ReaderIdentity identity = {}) : model_(identity) {
        if (!pair_.Path().empty()) thread_ = std::thread([this] { Serve(); });
    }
    ~PtyReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    const std::string& Path() const { return pair_.Path(); }
    std::string Name() const { return pair_.Name(); }

    Bytes Received() {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    std::vector<ReaderEvent> Events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }

private:
    void Serve() {
        auto last_byte = std::chrono::steady_clock::now();
        bool idle_told = true;
        while (!stop_) {
            pollfd wait{pair_.Master(), POLLIN, 0};
            if (poll(&wait, 1, 5) > 0 && (wait.revents & POLLIN)) {
                uint8_t block[4096];
                const ssize_t got = read(pair_.Master(), block, sizeof block);
                if (got > 0) {
                    last_byte = std::chrono::steady_clock::now();
                    idle_told = false;
                    Answer(block, static_cast<size_t>(got));
                    continue;
                }
            }
            const auto quiet = std::chrono::steady_clock::now() - last_byte;
            if (!idle_told && quiet > std::chrono::milliseconds(kro::reader::kFrameStallMs)) {
                idle_told = true;
                std::lock_guard<std::mutex> hold(lock_);
                Record(model_.LineIdle());
            }
        }
    }
    void Answer(const uint8_t* bytes, size_t size) {
        std::lock_guard<std::mutex> hold(lock_);
        received_.insert(received_.end(), bytes, bytes + size);
        Record(model_.Feed(bytes, size));
    }
    void Record(const kro::reader::FeedResult& result) {
        events_.insert(events_.end(), result.events.begin(), result.events.end());
        if (!result.answer.empty()) {
            const ssize_t wrote = write(pair_.Master(), result.answer.data(), result.answer.size());
            (void)wrote;
        }
    }

    PtyPair pair_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    kro::reader::ReaderModel model_;
    Bytes received_;
    std::vector<ReaderEvent> events_;
};

}  // namespace kro::test
