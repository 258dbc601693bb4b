// The decoded lines (or records) waiting for one output, bounded: the
// decoding side offers each and never waits for the output; when the
// output falls behind, what does not fit is dropped and counted, so that a
// slow terminal or disk costs decoded lines and never holds up anything
// else. The writer takes them one at a time. Pure: tested natively.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kro::spy {

class OutputQueue {
public:
    static constexpr size_t kMaxItems = 4096;
    static constexpr size_t kMaxBytes = 1 << 20;

    // Lines an output had to drop, and when the first and the last were due.
    struct Drops {
        uint64_t count = 0;
        double first_ms = 0, last_ms = 0;
    };

    // The decoding side: false when the item was dropped (and counted).
    bool Offer(std::string item, double t_ms) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!RoomFor(item.size())) {
                if (drops_.count++ == 0) drops_.first_ms = t_ms;
                drops_.last_ms = t_ms;
                return false;
            }
            bytes_ += item.size();
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }
    // The drops since the last call, once the output has room again for
    // the note that tells of them and at least one line more.
    std::optional<Drops> TakeDrops(size_t note_size) {
        std::lock_guard<std::mutex> hold(lock_);
        if (drops_.count == 0 || items_.size() + 2 > kMaxItems || bytes_ + note_size > kMaxBytes) return std::nullopt;
        const Drops drops = drops_;
        drops_ = Drops{};
        return drops;
    }

    // The writer's side: waits for the next items and gives all that wait;
    // false once Close() was called and all are taken.
    bool Take(std::vector<std::string>& items) {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return false;
        items.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
        items_.clear();
        bytes_ = 0;
        return true;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    bool RoomFor(size_t size) const { return items_.size() < kMaxItems && bytes_ + size <= kMaxBytes; }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> items_;
    size_t bytes_ = 0;
    Drops drops_;
    bool closed_ = false;
};

}  // namespace kro::spy
