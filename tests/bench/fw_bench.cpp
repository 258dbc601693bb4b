// Streams large firmware images through KROFWUpdate (direct path) to a
// loader stand-in that only counts and drains, and prints for each image the
// time beyond the fixed pauses and the process's peak memory so far. The
// image goes out a line at a time, so the peak must not grow with its size.
// Then a loader that stops reading part-way: the update must end within the
// bound of its blocked write and of the closing frames, measured against an
// update of a one-line image in the same run.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "draining_loader.h"
#include "kro_api.h"
#include "reader_sim.h"  // NowMs
#include "rig_ports.h"

using namespace kro::test;
using kro::bench::DrainingLoader;

namespace {

// Pauses and waits of a direct-path update: the version query's wait, the
// pauses around the 'B' frame, the settle after the image, the closing
// exchange and the 'F' frame.
constexpr double kFixedPausesMs = 200 + 100 + 300 + 20 + 50 + 200 + 100 + 100;
constexpr size_t kLineData = 64;  // bytes of a line, then CR LF

// Writes an image of about `megabytes` MB in lines of kLineData bytes with
// CR LF ends; gives the bytes its lines send.
uint64_t WriteImage(const std::string& path, size_t megabytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const size_t lines = megabytes * 1024 * 1024 / (kLineData + 2);
    char line[kLineData + 2];
    for (size_t i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "S3%08zX", i);
        for (size_t j = 10; j < kLineData; ++j) line[j] = static_cast<char>('A' + (i + j) % 26);
        line[kLineData] = '\r';
        line[kLineData + 1] = '\n';
        std::fwrite(line, 1, sizeof line, file);
    }
    std::fclose(file);
    return static_cast<uint64_t>(lines) * kLineData;
}

// The bound of one blocking write on the loader's line: 1 s plus 1 ms per
// byte, for a piece of at most 2048 bytes; the stalled piece is one such
// write and each of the two closing 'E' frames another.
constexpr double kStalledPieceBoundMs = 1000 + 2048;
constexpr double kFrameBoundMs = 1000 + 7;
constexpr double kSlackMs = 500;  // scheduling on a loaded rig

double TimedUpdate(const std::string& path) {
    const double start = NowMs();
    Kro().KROFWUpdate(path.c_str());
    return NowMs() - start;
}

int StalledLineEndsWithinItsBound(const std::string& dir, DrainingLoader& loader) {
    const std::string small = dir + "fw_bench_one_line.img";
    std::FILE* file = std::fopen(small.c_str(), "wb");
    std::fputs("S0one line\r\n", file);
    std::fclose(file);
    loader.ExpectUpdate(10);
    const double floor = TimedUpdate(small);

    // Lines longer than a piece: the blocked write is a whole one.
    const std::string large = dir + "fw_bench_stalled.img";
    file = std::fopen(large.c_str(), "wb");
    const std::string line = std::string(4000, 'S') + "\r\n";
    for (int i = 0; i < 2000; ++i) std::fputs(line.c_str(), file);
    std::fclose(file);
    loader.Expect({{kro::bench::kFrameSize, kro::bench::kDirectVersion}});  // the closing 'E' frames stay in the stalled line
    loader.StallAfter(3 * kro::bench::kFrameSize + 20000);
    const double stalled = TimedUpdate(large);
    loader.StallAfter(0);
    Sleep(1000);  // what the line held drains
    DeleteFileA(small.c_str());
    DeleteFileA(large.c_str());

    const double bound = kStalledPieceBoundMs + 2 * kFrameBoundMs + kSlackMs;
    const bool within = stalled - floor <= bound;
    std::printf("fw update, line stalled after 20 kB: %.0f ms, %.0f ms beyond a one-line update (%.0f ms); "
                "bound %.0f ms beyond: %s\n",
                stalled, stalled - floor, floor, bound, within ? "ok" : "EXCEEDED");
    return within ? 0 : 1;
}

}  // namespace

int main() {
    DrainingLoader loader;
    if (!loader.ok() || Kro().KROFWUpdate == nullptr || Kro().OpenKROService(50, HostPort(), "115200", "None") != 0) {
        std::fprintf(stderr, "fw_bench: no loader port, no KROFWUpdate export or no session\n");
        return 1;
    }
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    const size_t sizes_mb[] = {1, 50};
    std::string paths[2];
    uint64_t sends[2];
    for (int i = 0; i < 2; ++i) {
        paths[i] = std::string(dir) + "fw_bench_" + std::to_string(sizes_mb[i]) + "mb.img";
        sends[i] = WriteImage(paths[i], sizes_mb[i]);
    }

    int status = 0;
    for (int i = 0; i < 2; ++i) {
        loader.ExpectUpdate(sends[i]);
        const double start = NowMs();
        const int result = Kro().KROFWUpdate(paths[i].c_str());
        const double took = NowMs() - start;
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
        const double beyond = took - kFixedPausesMs;
        std::printf("fw update, %2zu MB image (%llu bytes in %llu lines): result %d, %.0f ms in all, %.0f ms beyond "
                    "the fixed pauses (%.1f MB/s); peak working set %.1f MB, peak pagefile %.1f MB\n",
                    sizes_mb[i], static_cast<unsigned long long>(sends[i]),
                    static_cast<unsigned long long>(sends[i] / kLineData), result, took, beyond,
                    sends[i] / 1048576.0 / (beyond / 1000.0), memory.PeakWorkingSetSize / 1048576.0,
                    memory.PeakPagefileUsage / 1048576.0);
        if (result != 0 || loader.received() != static_cast<LONG64>(7 + 7 + 7 + sends[i] + 14 + 7)) {
            std::fprintf(stderr, "fw_bench: update of the %zu MB image failed (%lld bytes reached the loader)\n",
                         sizes_mb[i], static_cast<long long>(loader.received()));
            status = 1;
        }
        DeleteFileA(paths[i].c_str());
    }
    if (StalledLineEndsWithinItsBound(dir, loader) != 0) status = 1;
    Kro().CloseKROService();
    return status;
}
