// Times the PS/2 exchanges against the stand-in port-access library with a
// reader that never answers: how long a send blocks before its wait (at
// least 520 + 11 x length ms) and how far each wait runs past its limit.
// The wait's start is taken from the library's own output: the send's
// "Output count" line, the receive's fifth request on the port.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kro_api.h"
#include "ps2_rig.h"

using namespace kro::test;

namespace {

// StandInClockMs time of the latest "Output count=" line, set by NoteOutputCount and read by main
// after each send. It is not cleared between sends: if a send printed no such line, the older time
// would lie before start, make before_wait negative and fail the bound.
double g_output_count_at = 0;

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C in the calling process, with the text's length
// and address as its two parameters, so a vectored handler can read the line without a debugger
// attached.
LONG CALLBACK NoteOutputCount(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        // 13 is the length of the prefix without its terminator, so the number after the equals
        // sign does not matter.
        if (std::strncmp(text, "Output count=", 13) == 0) g_output_count_at = StandInClockMs();
    }
    // The exception is only observed here; the search goes on so that it is handled as it would be
    // without this handler.
    return EXCEPTION_CONTINUE_SEARCH;
}

struct Timing {
    int result;
    double before_wait;
    double wait;
};

}  // namespace

int main() {
    // The DLL directory affects only later loads, so it is set before the first use of Kro().
    SetDllDirectoryA(StandInFolder("full").c_str());
    if (Kro().KROPS2Data == nullptr || Kro().OpenKROService(0, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "cannot open a PS/2 session on the stand-in port library\n");
        return 1;
    }
    StandIn standin;
    if (!standin.Bind()) {
        std::fprintf(stderr, "the stand-in port library lacks its test exports\n");
        return 1;
    }
    AddVectoredExceptionHandler(1, NoteOutputCount);

    bool bounds_hold = true;
    // Starts far below zero so that the first wait replaces it even when that wait ended early and
    // its overshoot is negative.
    double worst_overshoot = -1e9;
    for (uint32_t length : {0u, 16u, 64u}) {
        // The extra element keeps data() pointing at a real byte when length is 0.
        std::vector<uint8_t> data(length + 1, 0x5A);
        uint32_t sent = length;
        const double start = StandInClockMs();
        const int result = Kro().KROPS2Data('<', data.data(), &sent);
        const double end = StandInClockMs();
        const double before_wait = g_output_count_at - start, wait = end - g_output_count_at;
        const double least = 520.0 + 11.0 * length;
        // A length of 16 needs at least 520 + 176 = 696 ms before the wait. One miss keeps
        // bounds_hold false for the rest of the run; overshoot is only reported and never changes
        // the exit code.
        bounds_hold = bounds_hold && result == 4 && before_wait >= least;
        worst_overshoot = std::max(worst_overshoot, wait - 5000.0);
        std::printf("PS/2 send of %3u bytes: result %d, blocked %.1f ms before its wait (at least 520 + 11 x %u = "
                    "%.0f ms), waited %.1f ms (limit 5000, overshoot %+.1f ms)\n",
                    length, result, before_wait, length, least, wait, wait - 5000.0);
    }
    for (int round = 0; round < 3; ++round) {
        standin.Reset();
        uint8_t data[433];
        uint32_t received = 0;
        const double start = StandInClockMs();
        const int result = Kro().KROPS2Data('R', data, &received);
        const double end = StandInClockMs();
        const std::vector<kro::standin::PortWrite> writes = standin.Writes();
        // With exactly five writes, back() below is the fifth request, which marks the start of
        // the wait.
        if (writes.size() != 5) {
            std::fprintf(stderr, "receive %d: %zu writes, expected 5\n", round, writes.size());
            return 1;
        }
        // Microseconds to milliseconds, to match StandInClockMs: 1234500 becomes 1234.5.
        const double requested = static_cast<double>(writes.back().micros) / 1000.0;
        const double before_wait = requested - start, wait = end - requested;
        bounds_hold = bounds_hold && result == 4 && before_wait >= 400.0;
        worst_overshoot = std::max(worst_overshoot, wait - 3000.0);
        std::printf("PS/2 receive: result %d, blocked %.1f ms before its wait (at least 400 ms), waited %.1f ms "
                    "(limit 3000, overshoot %+.1f ms)\n",
                    result, before_wait, wait, wait - 3000.0);
    }
    Kro().CloseKROService();
    std::printf("PS/2 summary: time-outs and pre-wait minimums %s; worst overshoot past a limit %.1f ms (the tick "
                "counter moves in steps of about 16 ms, so a wait may also end that much early)\n",
                bounds_hold ? "hold" : "DO NOT HOLD", worst_overshoot);
    return bounds_hold ? 0 : 1;
}
