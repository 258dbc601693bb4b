// Times the reply-reading exchange against the reader simulator: the median
// of many KROStatus calls and its overhead above the fixed 200 ms wait.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kro_api.h"
#include "reader_sim.h"
#include "rig_ports.h"

using namespace kro::test;

int main() {
    ReaderSim sim;
    if (Kro().OpenKROService(50, HostPort(), "115200", "None") != 0) {
        std::fprintf(stderr, "cannot open the session\n");
        return 1;
    }
    // An odd count gives the sorted times a single middle element.
    constexpr int kRounds = 25;
    std::vector<double> took;
    for (int round = 0; round < kRounds; ++round) {
        // The answer is set up before the clock starts, so preparing it is not part of the
        // measured time.
        sim.AnswerFrame({0x41});
        uint8_t value = 0;
        const double start = NowMs();
        const int result = Kro().KROStatus('=', &value);
        // The time is taken before the result is checked, and a failed exchange ends the run, so
        // the printed figures cover good exchanges only.
        took.push_back(NowMs() - start);
        if (result != 0 || value != 0x41) {
            std::fprintf(stderr, "exchange %d failed\n", round);
            return 1;
        }
    }
    Kro().CloseKROService();
    std::sort(took.begin(), took.end());
    // After sorting, index 25 / 2 = 12 has twelve times on either side; a median of 203.5 ms
    // prints as 3.5 ms overhead.
    const double median = took[kRounds / 2];
    std::printf("serial exchange (KROStatus read, %d rounds): median %.2f ms, overhead above the 200 ms wait %.2f ms "
                "(min %.2f, max %.2f)\n",
                kRounds, median, median - 200.0, took.front(), took.back());
    return 0;
}
