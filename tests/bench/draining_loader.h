// The reader's end of the pair for firmware-update benchmarks: counts what
// arrives without keeping it, and answers at given byte counts (the version
// frames, the closing pair of 'E' frames). It can stop reading at a count,
// as a reader whose line has stalled.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "reader_sim.h"  // OpenSimulatorPort

namespace kro::bench {

// Bytes of the frames around the image of a direct-path update.
constexpr LONG64 kFrameSize = 7;
inline const std::string kDirectVersion = "4QN71.02";  // takes the loader-entry frame directly
inline const std::string kLoaderAnswer = "xxxxxxxx7";  // the image verified: 'F' follows

class DrainingLoader {
public:
    DrainingLoader() {
        port_ = test::OpenSimulatorPort();
        thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    ~DrainingLoader() {
        InterlockedExchange(&stop_, 1);
        WaitForSingleObject(thread_, 5000);
        CloseHandle(thread_);
        CloseHandle(port_);
    }
    DrainingLoader(const DrainingLoader&) = delete;
    DrainingLoader& operator=(const DrainingLoader&) = delete;
    bool ok() const { return port_ != INVALID_HANDLE_VALUE; }

    // Arms the answers of the next update: each goes out once the count of
    // bytes received reaches its mark. Call while no update runs.
    void Expect(std::vector<std::pair<LONG64, std::string>> answers) {
        InterlockedExchange64(&received_, 0);
        answers_ = std::move(answers);
    }
    // Times the bytes from `from` to `to` (counted since Expect()): the
    // image's stream, as the reader sees it.
    void TimeBetween(LONG64 from, LONG64 to) {
        from_ = from;
        to_ = to;
        from_ms_ = to_ms_ = 0;
    }
    double TimedMs() const { return to_ms_ - from_ms_; }
    // Stops reading once `bytes` have arrived since Expect(); 0 reads on.
    void StallAfter(LONG64 bytes) { InterlockedExchange64(&stall_after_, bytes); }
    // The answers of one direct-path update that sends image_bytes, after
    // `before` bytes of the host's own.
    void ExpectUpdate(uint64_t image_bytes, LONG64 before = 0) {
        const LONG64 closing = before + 4 * kFrameSize + static_cast<LONG64>(image_bytes) + kFrameSize;
        std::vector<std::pair<LONG64, std::string>> answers;
        if (before > 0) answers.push_back({before, kDirectVersion});
        answers.push_back({before + kFrameSize, kDirectVersion});
        answers.push_back({closing, kLoaderAnswer});
        Expect(answers);
    }
    LONG64 received() const { return InterlockedCompareExchange64(const_cast<LONG64*>(&received_), 0, 0); }

private:
    static DWORD WINAPI Main(LPVOID self) {
        static_cast<DrainingLoader*>(self)->Run();
        return 0;
    }
    void Run() {
        static char buffer[64 * 1024];
        while (!stop_) {
            const LONG64 stall = InterlockedCompareExchange64(&stall_after_, 0, 0);
            if (stall > 0 && received() >= stall) {
                Sleep(1);
                continue;
            }
            DWORD got = 0;
            if (!ReadFile(port_, buffer, sizeof buffer, &got, nullptr) || got == 0) continue;
            const LONG64 before = InterlockedExchangeAdd64(&received_, got);
            const LONG64 after = before + got;
            if (before <= from_ && after > from_) from_ms_ = test::NowMs();
            if (before < to_ && after >= to_) to_ms_ = test::NowMs();
            for (const auto& [mark, answer] : answers_) {
                if (before < mark && after >= mark) {
                    DWORD written = 0;
                    WriteFile(port_, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
                }
            }
        }
    }

    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
    volatile LONG64 received_ = 0;
    volatile LONG64 stall_after_ = 0;
    volatile LONG64 from_ = -1, to_ = -1;  // set while no update runs
    volatile double from_ms_ = 0, to_ms_ = 0;
    std::vector<std::pair<LONG64, std::string>> answers_;
};

}  // namespace kro::bench
