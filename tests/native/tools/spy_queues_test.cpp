// kro-spy's two queues between its threads: the relay's ring to the
// decoder and each output's queue to its writer, alone and with both of
// their sides running at once (the tsan configuration runs these too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kro-spy/output_queue.h"
#include "kro-spy/relay_queue.h"

namespace kro::spy {
namespace {

using Bytes = std::vector<uint8_t>;

// The relay's queue never waits: when the decoder falls behind, what does
// not fit is counted, and the decoder hears how many bytes it missed.
TEST(RelayQueue, AFullRingCountsWhatItMissed) {
    auto queue = std::make_unique<RelayQueue>();
    const uint8_t frame[7] = {0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x0D};
    for (size_t i = 0; i < RelayQueue::kSlots + 10; ++i) queue->PushBytes(double(i), false, RelayNote::Type::kBytes, frame, 7);
    size_t notes = 0;
    for (; queue->Front(); ++notes) queue->Pop();
    EXPECT_EQ(notes, RelayQueue::kSlots);
    queue->PushBytes(5000, true, RelayNote::Type::kBytes, frame, 3);
    ASSERT_NE(queue->Front(), nullptr);
    EXPECT_EQ(queue->Front()->type, RelayNote::Type::kMissed);
    EXPECT_EQ(queue->Front()->missed, 70u);
    queue->Pop();
    ASSERT_NE(queue->Front(), nullptr);
    EXPECT_EQ(queue->Front()->size, 3u);
    // Bytes longer than a slot take several, in order.
    queue->Pop();
    const Bytes big(RelayNote::kCapacity * 2 + 5, 0x55);
    queue->PushBytes(6000, true, RelayNote::Type::kBytes, big.data(), big.size());
    size_t total = 0;
    for (; queue->Front(); queue->Pop()) total += queue->Front()->size;
    EXPECT_EQ(total, big.size());
}

TEST(OutputQueue, AnOutputThatFallsBehindDropsLinesAndSaysHowMany) {
    OutputQueue queue;
    for (size_t i = 0; i < OutputQueue::kMaxItems; ++i) EXPECT_TRUE(queue.Offer("line\n", double(i)));
    EXPECT_FALSE(queue.Offer("dropped\n", 10000));
    EXPECT_FALSE(queue.Offer("dropped\n", 10500));
    EXPECT_FALSE(queue.TakeDrops(64)) << "no room yet for the note";
    std::vector<std::string> lines;
    ASSERT_TRUE(queue.Take(lines));
    EXPECT_EQ(lines.size(), OutputQueue::kMaxItems) << "all that waited";
    const std::optional<OutputQueue::Drops> drops = queue.TakeDrops(64);
    ASSERT_TRUE(drops);
    EXPECT_EQ(drops->count, 2u);
    EXPECT_EQ(drops->first_ms, 10000);
    EXPECT_EQ(drops->last_ms, 10500);
    EXPECT_FALSE(queue.TakeDrops(64)) << "told once";
    EXPECT_TRUE(queue.Offer("after\n", 11000));
    queue.Close();
    ASSERT_TRUE(queue.Take(lines));
    EXPECT_EQ(lines, std::vector<std::string>{"after\n"});
    EXPECT_FALSE(queue.Take(lines));
}

// Holds the taking side until the other side has done `more` steps past
// where it is now (or all of them): a queue that small must overflow.
void WaitForSteps(const std::atomic<size_t>& done, size_t more, size_t all) {
    const size_t until = std::min(done.load(std::memory_order_acquire) + more, all);
    while (done.load(std::memory_order_acquire) < until) std::this_thread::yield();
}

// The relay pushing as fast as it can while the decoder takes notes, and
// twice holds still until the ring has overflowed: the decoder gets every
// byte in order, and exactly the ones it missed are counted, however the
// two threads interleave. Chunks of every size, some longer than a slot.
TEST(RelayQueue, TheDecoderGetsEveryByteInOrderOrItsCountWhileTheRelayPushes) {
    auto queue = std::make_unique<RelayQueue>();
    constexpr size_t kPushes = 20000;
    constexpr uint8_t kCycle = 251;  // a prime: no chunk size lines up with the pattern
    const auto byte_at = [](uint64_t position) { return static_cast<uint8_t>(position % kCycle); };
    std::atomic<size_t> pushes{0};
    uint64_t pushed = 0;
    std::thread relay([&] {
        Bytes chunk;
        for (size_t i = 0; i < kPushes; ++i) {
            chunk.resize(1 + (i * 37) % (RelayNote::kCapacity + 200));
            for (uint8_t& byte : chunk) byte = byte_at(pushed++);
            queue->PushBytes(double(i), i % 2 == 1, RelayNote::Type::kBytes, chunk.data(), chunk.size());
            pushes.store(i + 1, std::memory_order_release);
        }
    });
    uint64_t position = 0, missed = 0, wrong = 0;
    const auto take = [&](const RelayNote& note) {
        if (note.type == RelayNote::Type::kMissed) {
            missed += note.missed;
            position += note.missed;
            return;
        }
        for (size_t i = 0; i < note.size; ++i) wrong += note.bytes[i] != byte_at(position++);
    };
    for (size_t notes = 0;;) {
        if (const RelayNote* note = queue->Front()) {
            take(*note);
            queue->Pop();
            if (++notes == 1000 || notes == 8000) WaitForSteps(pushes, RelayQueue::kSlots + 16, kPushes);
        } else if (pushes.load(std::memory_order_acquire) == kPushes) {
            if (!queue->Front()) break;
        } else {
            std::this_thread::yield();
        }
    }
    relay.join();
    // What was missed last is told with the next push.
    const uint8_t last = byte_at(pushed);
    queue->PushBytes(0, false, RelayNote::Type::kBytes, &last, 1);
    for (; queue->Front(); queue->Pop()) take(*queue->Front());
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(missed, 0u);
    EXPECT_EQ(position, pushed + 1) << missed << " bytes missed";
}

// A writer taking lines while the decoder offers them, and once holding
// still until its queue has overflowed: each line it takes comes once and
// in order, and every line offered is either taken or counted as dropped.
TEST(OutputQueue, TheWriterGetsEachLineOnceInOrderOrItIsCountedWhileTheDecoderOffers) {
    OutputQueue queue;
    constexpr size_t kLines = 20000;
    std::atomic<size_t> offers{0};
    size_t refused = 0;
    std::thread decoder([&] {
        for (size_t i = 0; i < kLines; ++i) {
            refused += !queue.Offer(std::to_string(i), double(i));
            offers.store(i + 1, std::memory_order_release);
        }
        queue.Close();
    });
    size_t taken = 0, out_of_order = 0;
    long long previous = -1;
    for (std::vector<std::string> lines; queue.Take(lines);) {
        for (const std::string& line : lines) {
            const long long number = std::stoll(line);
            out_of_order += number <= previous;
            previous = number;
        }
        if (taken == 0) WaitForSteps(offers, OutputQueue::kMaxItems + 16, kLines);
        taken += lines.size();
    }
    decoder.join();
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(taken + refused, kLines);
    const std::optional<OutputQueue::Drops> drops = queue.TakeDrops(0);
    EXPECT_EQ(drops ? drops->count : 0, refused);
}

}  // namespace
}  // namespace kro::spy
