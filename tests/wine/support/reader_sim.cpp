/*
 * Plays the reader on the far end of the line from one background thread. Each pass of Run() reads
 * what has come, records it in arrivals_, matches it against the scripted rules, offers the rest
 * to the model if one is set, and writes the answers that are due. The public methods only change
 * or copy the shared state under lock_, and the thread acts on it in its next pass. consumed_ is
 * an index into arrivals_, so the two must be reset together.
 */
#include "reader_sim.h"

#include "common/system.h"

#include <cstdio>
#include <cstdlib>

#include "rig_ports.h"

namespace kro::test {
namespace {

// Holds the section for a scope, so early returns release it too.
class Locked {
public:
    explicit Locked(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~Locked() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION& section_;
};

}  // namespace

double NowMs() { return tools::MonotonicMs(); }

HANDLE OpenSimulatorPort() {
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\%s", SimPort());
    const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    // The short limit keeps Run() turning on a silent line, so it notices stop_ and answers that
    // fall due.
    timeouts.ReadTotalTimeoutConstant = 2;
    SetCommTimeouts(port, &timeouts);
    return port;
}

ReaderSim::ReaderSim() {
    InitializeCriticalSection(&lock_);
    port_ = OpenSimulatorPort();
    if (port_ == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "reader simulator: cannot open its port (error %lu)\n", GetLastError());
        std::abort();
    }
    // Started last, since Run() uses lock_ and port_ at once.
    thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
}

ReaderSim::~ReaderSim() {
    InterlockedExchange(&stop_, 1);
    // The thread has to be out of Run() before its port and lock go away.
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    CloseHandle(port_);
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI ReaderSim::ThreadMain(LPVOID self) {
    static_cast<ReaderSim*>(self)->Run();
    return 0;
}

void ReaderSim::WriteAll(const Bytes& bytes) {
    size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(port_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) return;
        done += written;
    }
}

void ReaderSim::Run() {
    uint8_t buffer[4096];
    while (!stop_) {
        bool stalled = false;
        {
            Locked hold(lock_);
            // Checked before a read, not within it: with a limit of 100 and 90 bytes in, a read of
            // 50 still records 140 before the stall begins.
            stalled = arrivals_.size() >= stall_after_;
        }
        DWORD got = 0;
        if (stalled || !ReadFile(port_, buffer, sizeof buffer, &got, nullptr)) got = 0;
        if (got == 0) Sleep(1);
        const double now = NowMs();

        std::vector<Bytes> due;
        {
            Locked hold(lock_);
            for (DWORD i = 0; i < got; ++i) arrivals_.push_back({now, buffer[i]});
            // One read can satisfy several rules: 15 new bytes fire a rule for 7 and the next for
            // 8 in the same pass.
            while (!rules_.empty() && arrivals_.size() - consumed_ >= rules_.front().trigger) {
                Rule rule = std::move(rules_.front());
                rules_.pop_front();
                consumed_ += rule.trigger;
                double at = now;
                for (Chunk& chunk : rule.chunks) {
                    // Delays add up: chunks with delays 10 and 5 fall due 10 and 15 ms from now.
                    at += chunk.delay_ms;
                    pending_.push_back({at, std::move(chunk.bytes)});
                }
            }
            // While a rule is still waiting, even for part of its bytes, the model gets nothing.
            if (model_ && rules_.empty() && arrivals_.size() > consumed_) {
                Bytes fresh;
                for (size_t i = consumed_; i < arrivals_.size(); ++i) fresh.push_back(arrivals_[i].byte);
                consumed_ = arrivals_.size();
                Bytes answer = model_->Feed(fresh).answer;
                if (!answer.empty()) pending_.push_back({now, std::move(answer)});
            }
            const double send_time = NowMs();
            // The whole queue is searched because it is not sorted by due time.
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->due_ms <= send_time) {
                    due.push_back(std::move(it->bytes));
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Written without the lock, so a blocked write does not hold up the test's calls.
        for (const Bytes& bytes : due) WriteAll(bytes);
    }
}

void ReaderSim::On(size_t trigger, std::vector<Chunk> chunks) {
    Locked hold(lock_);
    // Bytes that have arrived unclaimed count towards the trigger: with 3 of them, a rule for 7
    // fires after 4 more.
    rules_.push_back({trigger, std::move(chunks)});
}

void ReaderSim::Serve(reader::ReaderModel model) {
    Locked hold(lock_);
    model_ = std::make_unique<reader::ReaderModel>(std::move(model));
}

void ReaderSim::StallAfter(size_t total) {
    Locked hold(lock_);
    // Counted from the last Reset(), not from this call.
    stall_after_ = total;
}

void ReaderSim::Send(const Bytes& bytes) {
    Locked hold(lock_);
    pending_.push_back({NowMs(), bytes});
}

bool ReaderSim::WaitForBytes(size_t n, DWORD timeout_ms) const {
    const double end = NowMs() + timeout_ms;
    while (NowMs() < end) {
        {
            Locked hold(lock_);
            if (arrivals_.size() >= n) return true;
        }
        Sleep(1);
    }
    return false;
}

bool ReaderSim::WaitIdle(DWORD timeout_ms) const {
    const double end = NowMs() + timeout_ms;
    while (NowMs() < end) {
        {
            Locked hold(lock_);
            if (pending_.empty()) return true;
        }
        Sleep(1);
    }
    return false;
}

Bytes ReaderSim::Received() const {
    Locked hold(lock_);
    Bytes bytes;
    bytes.reserve(arrivals_.size());
    for (const Arrival& a : arrivals_) bytes.push_back(a.byte);
    return bytes;
}

std::vector<Arrival> ReaderSim::Arrivals() const {
    Locked hold(lock_);
    return arrivals_;
}

void ReaderSim::Reset() {
    {
        // Released before the wait, because Run() needs the lock to send what is pending.
        Locked hold(lock_);
        stall_after_ = SIZE_MAX;
    }
    WaitIdle(2000);
    // Gives the thread time to read what is still on the line, so that it is cleared with the
    // rest.
    Sleep(20);
    Locked hold(lock_);
    rules_.clear();
    pending_.clear();
    arrivals_.clear();
    consumed_ = 0;
    model_.reset();
}

ReaderSim& SharedReaderSim() {
    static ReaderSim* sim = new ReaderSim();  // never destroyed: lives as long as the program
    return *sim;
}

}  // namespace kro::test
