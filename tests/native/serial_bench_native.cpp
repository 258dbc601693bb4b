// The native exchange's overhead above its fixed 200 ms wait, beside the
// Windows one (tests/bench/serial_bench.cpp): the median of many KROStatus
// reads through libkrolib's code on a pty pair against the reader model,
// set against the median of plain 200 ms sleeps measured in the same run.
// Fails when an exchange takes more than 10 % over that floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "KROLib.h"
#include "pty_reader.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    kro::test::PtyReader reader;
    if (reader.Path().empty() || OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "115200", "None") != KRO_OK) {
        std::fprintf(stderr, "cannot open the session\n");
        return 1;
    }
    constexpr int kRounds = 25;
    std::vector<double> exchange, floor;
    for (int round = 0; round < kRounds; ++round) {
        uint8_t value = 0;
        double start = NowMs();
        if (KROStatus(KRO_OP_READ, &value) != KRO_OK) {
            std::fprintf(stderr, "exchange %d failed\n", round);
            return 1;
        }
        exchange.push_back(NowMs() - start);
        start = NowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        floor.push_back(NowMs() - start);
    }
    CloseKROService();
    const double median = Median(exchange), sleep = Median(floor);
    std::printf("native serial exchange (KROStatus read, %d rounds): median %.2f ms, overhead above the 200 ms wait "
                "%.2f ms, above this machine's own 200 ms sleep (%.2f ms) %.2f ms\n",
                kRounds, median, median - 200.0, sleep, median - sleep);
    if (median > sleep * 1.10) {
        std::fprintf(stderr, "the exchange takes more than 10 %% over the sleep\n");
        return 1;
    }
    return 0;
}
