// A soak in one process: 1500 serial exchanges against the reader model,
// then 300 session open/close cycles. Prints the handle count (the value of
// a freshly created handle, see handle_count.h) and the working set before
// and after; fails when either has grown.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>

#include "handle_count.h"
#include "kro_api.h"
#include "reader_sim.h"
#include "rig_ports.h"

using namespace kro::test;

namespace {

constexpr int kExchanges = 1500;
constexpr int kCycles = 300;
constexpr int kWarmUp = 20;  // of each, first: the heap and the code paths settle
constexpr int kSimRecordEvery = 100;  // exchanges between clearing the simulator's record
// Pages touched late by the runtime, not a leak: a leak of 64 bytes an
// exchange or a cycle is above it.
constexpr double kWorkingSetSlackKb = 64;

struct Figures {
    uintptr_t handle_value;
    double working_set_kb;
};

Figures Measure() {
    const uintptr_t value = FreshHandleValue();
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return {value, static_cast<double>(memory.WorkingSetSize) / 1024.0};
}

// One exchange of three kinds in turn; false when it fails.
bool Exchange(int round) {
    uint8_t buffer[2048];
    uint32_t length = 0;
    switch (round % 3) {
    case 0: {
        uint8_t status = 0;
        return Kro().KROStatus('=', &status) == 0;
    }
    case 1: return Kro().KROFWVer(buffer, &length) == 0 && length > 0;
    default: return Kro().KROPostAmble('=', buffer, &length) == 0;
    }
}

bool Exchanges(ReaderSim& sim, int count) {
    for (int round = 0; round < count; ++round) {
        if (round % kSimRecordEvery == 0) {
            sim.Reset();
            sim.Serve();
        }
        if (!Exchange(round)) {
            std::fprintf(stderr, "soak: exchange %d failed\n", round);
            return false;
        }
    }
    return true;
}

bool Cycles(int count) {
    for (int cycle = 0; cycle < count; ++cycle) {
        if (Kro().OpenKROService(50, HostPort(), "115200", "None") != 0 || Kro().CloseKROService() != 0) {
            std::fprintf(stderr, "soak: open/close cycle %d failed\n", cycle);
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    ReaderSim& sim = SharedReaderSim();
    if (Kro().OpenKROService(50, HostPort(), "115200", "None") != 0) {
        std::fprintf(stderr, "soak: cannot open the session\n");
        return 1;
    }
    if (!Exchanges(sim, kWarmUp) || Kro().CloseKROService() != 0 || !Cycles(kWarmUp)) return 1;
    if (Kro().OpenKROService(50, HostPort(), "115200", "None") != 0) return 1;

    const Figures start = Measure();
    const DWORD started = GetTickCount();
    if (!Exchanges(sim, kExchanges)) return 1;
    Kro().CloseKROService();
    if (!Cycles(kCycles)) return 1;
    const Figures end = Measure();

    std::printf("soak, %d serial exchanges and %d open/close cycles in %.0f s: handle count (fresh handle's value) "
                "%lu at start, %lu at end; working set %.0f KB at start, %.0f KB at end\n",
                kExchanges, kCycles, (GetTickCount() - started) / 1000.0, static_cast<unsigned long>(start.handle_value),
                static_cast<unsigned long>(end.handle_value), start.working_set_kb, end.working_set_kb);
    int status = 0;
    if (end.handle_value > start.handle_value) {
        std::fprintf(stderr, "soak: the handle count grew\n");
        status = 1;
    }
    if (end.working_set_kb > start.working_set_kb + kWorkingSetSlackKb) {
        std::fprintf(stderr, "soak: the working set grew by more than %.0f KB\n", kWorkingSetSlackKb);
        status = 1;
    }
    return status;
}
