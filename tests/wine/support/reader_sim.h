// A reader on the far end of the pty pair. It records every byte it
// receives with its arrival time. It answers as kro-sim's reader model does
// once Serve() is called, and by the script the test gives it for the cases
// no sane reader would produce: after a given number of further bytes has
// arrived, it sends the answer's chunks, each after its own delay. Bytes the
// script claims never reach the model.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "reader/reader_model.h"

namespace kro::test {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    DWORD delay_ms;  // after the trigger (first chunk) or the previous chunk
    Bytes bytes;
};

struct Arrival {
    double at_ms;  // on the clock of NowMs()
    uint8_t byte;
};

// Milliseconds on a monotonic clock shared by the test and the simulator.
double NowMs();

// Opens the reader's end of the pair (KRO_SIM_PORT) for blocking I/O whose
// reads return as soon as a byte is there, or after 2 ms with none.
// INVALID_HANDLE_VALUE if it cannot be opened.
HANDLE OpenSimulatorPort();

class ReaderSim {
public:
    // Opens the simulator's port (KRO_SIM_PORT) and starts its thread.
    ReaderSim();
    ~ReaderSim();
    ReaderSim(const ReaderSim&) = delete;
    ReaderSim& operator=(const ReaderSim&) = delete;

    // Once `trigger` more bytes have arrived after the previous rule's,
    // send the chunks. An empty chunk list consumes the bytes silently.
    void On(size_t trigger, std::vector<Chunk> chunks);
    void Answer(size_t trigger, Bytes bytes, DWORD delay_ms = 0) { On(trigger, {{delay_ms, std::move(bytes)}}); }
    void AnswerFrame(Bytes bytes, DWORD delay_ms = 0) { Answer(7, std::move(bytes), delay_ms); }
    void Ignore(size_t trigger) { On(trigger, {}); }

    // From now on, bytes no scripted rule is waiting for go to a reader
    // model (kro-sim's), and its answers are sent at once. Reset() ends it.
    void Serve(reader::ReaderModel model = reader::ReaderModel());

    // Stops reading its port once `total` bytes have arrived in all, as a
    // reader whose line has stalled; the line fills up behind it. Reset()
    // reads on again.
    void StallAfter(size_t total);

    // Sends bytes now, as a reader does on its own.
    void Send(const Bytes& bytes);

    // Waits until at least n bytes have arrived in all; false on timeout.
    bool WaitForBytes(size_t n, DWORD timeout_ms) const;
    // Waits until every scheduled answer has been sent; false on timeout.
    bool WaitIdle(DWORD timeout_ms) const;

    Bytes Received() const;
    std::vector<Arrival> Arrivals() const;

    // Drops the script and the record; bytes still on the line are drained.
    void Reset();

private:
    struct Rule {
        size_t trigger;
        std::vector<Chunk> chunks;
    };
    struct Pending {
        double due_ms;
        Bytes bytes;
    };

    static DWORD WINAPI ThreadMain(LPVOID self);
    void Run();
    void WriteAll(const Bytes& bytes);

    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    volatile LONG stop_ = 0;
    mutable CRITICAL_SECTION lock_;
    std::deque<Rule> rules_;
    std::deque<Pending> pending_;
    size_t consumed_ = 0;  // bytes already matched by earlier rules or the model
    size_t stall_after_ = SIZE_MAX;
    std::unique_ptr<reader::ReaderModel> model_;
    std::vector<Arrival> arrivals_;
};

// The one simulator of a test program, opened on first use and kept for the
// program's whole life (its port stays open across tests).
ReaderSim& SharedReaderSim();

}  // namespace kro::test
