// kro as a user runs it, measured from outside:
// - N commands in one `kro run` batch against kro-sim, beside the same
//   exports called N times in a loop in this process: beyond its one start
//   and session, kro may add at most 1 ms per command to the loop's time
//   (N separate kro runs are shown too);
// - kro fw-update with a 1 MB and a 1 GB image to a loader that only
//   drains: kro's peak working set must not grow with the image (2 MB);
// - kro fw-update of an image of 16 KB lines against the library alone on
//   the same image, each stream timed at the loader: kro streams at least
//   0.9 times as fast.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "child_process.h"  // ProgramDir
#include "draining_loader.h"
#include "kro_api.h"
#include "reader_sim.h"  // NowMs
#include "rig_ports.h"

using kro::bench::DrainingLoader;
using kro::test::Kro;
using kro::test::NowMs;
using kro::test::ProgramDir;

namespace {

struct Run {
    int exit_code = -1;
    double ms = 0;
    SIZE_T peak_working_set = 0;
};

// Runs a command line with its output discarded, and measures it. With
// sample_memory its working set is sampled every 10 ms, which makes its
// time that coarse; without, its end is waited for and timed exactly.
Run RunMeasured(const std::string& command_line, DWORD timeout_ms, bool sample_memory = false) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    PROCESS_INFORMATION process{};
    std::string line = command_line;
    Run run;
    const double start = NowMs();
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // Sampled while it runs: an ended process has no figures under Wine.
        bool ended = !sample_memory && WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_OBJECT_0;
        while (sample_memory && !ended && NowMs() - start < timeout_ms) {
            ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
            PROCESS_MEMORY_COUNTERS memory{};
            memory.cb = sizeof memory;
            if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
                run.peak_working_set = std::max(run.peak_working_set, std::max(memory.PeakWorkingSetSize, memory.WorkingSetSize));
            }
        }
        if (ended) {
            run.ms = NowMs() - start;
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            run.exit_code = static_cast<int>(code);
        } else {
            TerminateProcess(process.hProcess, 99);
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(null);
    return run;
}

// kro-sim on the reader's port, for as long as this lives.
class Simulator {
public:
    Simulator() {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string line = "\"" + ProgramDir() + "kro-sim.exe\" --port " + kro::test::SimPort();
        started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
    }
    ~Simulator() {
        if (!started_) return;
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 5000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

constexpr int kCommands = 20;
constexpr double kAllowanceMs = 1;   // per command, above the same export called in-process

// The floor: the library's status get called kCommands times in this process, on kro's port.
double InProcessMs(int& status) {
    if (kro::test::Kro().OpenKROService(50, kro::test::HostPort(), "115200", "None") != 0) {
        std::fprintf(stderr, "kro_bench: cannot open the session in-process\n");
        status |= 1;
        return 0;
    }
    const double start = NowMs();
    for (int i = 0; i < kCommands; ++i) {
        uint8_t value = 0;
        status |= kro::test::Kro().KROStatus('=', &value);
    }
    const double took = NowMs() - start;
    kro::test::Kro().CloseKROService();
    return took;
}

int BenchBatch(const std::string& kro) {
    Simulator sim;
    if (!sim.started()) {
        std::fprintf(stderr, "kro_bench: kro-sim did not start\n");
        return 1;
    }
    bool ready = false;
    for (int attempt = 0; attempt < 50 && !ready; ++attempt) ready = RunMeasured(kro + " info", 10000).exit_code == 0;
    if (!ready) {
        std::fprintf(stderr, "kro_bench: kro-sim does not answer\n");
        return 1;
    }
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    const std::string batch = std::string(dir) + "kro_bench_batch.txt";
    const std::string empty = std::string(dir) + "kro_bench_empty.txt";
    {
        std::ofstream file(batch, std::ios::binary);
        for (int i = 0; i < kCommands; ++i) file << "status get\n";
        std::ofstream(empty, std::ios::binary) << "# no commands: the start and the session alone\n";
    }
    double separate = 0, one_session = 1e9, batched = 1e9, in_process = 1e9;
    int status = 0;
    for (int i = 0; i < kCommands; ++i) {
        const Run run = RunMeasured(kro + " status get", 10000);
        separate += run.ms;
        status |= run.exit_code;
    }
    for (int round = 0; round < 5; ++round) {  // the best of five: the machine's noise is not kro's
        const Run session = RunMeasured(kro + " run \"" + empty + "\"", 30000);
        const Run run = RunMeasured(kro + " run \"" + batch + "\"", 60000);
        status |= session.exit_code | run.exit_code;
        one_session = std::min(one_session, session.ms);
        batched = std::min(batched, run.ms);
        in_process = std::min(in_process, InProcessMs(status));
    }
    DeleteFileA(batch.c_str());
    DeleteFileA(empty.c_str());
    const double added = (batched - one_session - in_process) / kCommands;
    const bool within = added <= kAllowanceMs;
    std::printf("kro run: %d commands in one session %.0f ms (of which start and session %.0f ms); the same exports in a loop "
                "in-process %.0f ms; %d separate runs %.0f ms; kro adds %.2f ms per command, allowance %.0f ms: %s\n",
                kCommands, batched, one_session, in_process, kCommands, separate, added, kAllowanceMs, within ? "ok" : "TOO SLOW");
    if (status != 0) std::fprintf(stderr, "kro_bench: a kro run failed\n");
    return status != 0 || !within;
}

// An image of about `megabytes` MB in lines of kLineData bytes, CR LF
// ends; gives the bytes its lines send.
constexpr size_t kLineData = 16 * 1024 - 2;

uint64_t WriteImage(const std::string& path, size_t megabytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    static char line[kLineData + 2];
    for (size_t j = 0; j < kLineData; ++j) line[j] = static_cast<char>('A' + j % 26);
    line[kLineData] = '\r';
    line[kLineData + 1] = '\n';
    const size_t lines = megabytes * 1024 * 1024 / sizeof line;
    for (size_t i = 0; i < lines; ++i) std::fwrite(line, 1, sizeof line, file);
    std::fclose(file);
    return static_cast<uint64_t>(lines) * kLineData;
}

constexpr double kPeakLimitMb = 2;

int BenchFirmwarePeak(const std::string& kro, DrainingLoader& loader, const std::string& dir) {
    const size_t sizes_mb[] = {1, 1024};
    double peaks[2] = {};
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir + "kro_bench_" + std::to_string(sizes_mb[i]) + "mb.img";
        const uint64_t sends = WriteImage(path, sizes_mb[i]);
        loader.ExpectUpdate(sends, kro::bench::kFrameSize);  // after kro's own version query
        const Run run = RunMeasured(kro + " fw-update \"" + path + "\"", 600000, true);
        DeleteFileA(path.c_str());
        peaks[i] = run.peak_working_set / 1048576.0;
        std::printf("kro fw-update, %4zu MB image: exit %d in %.1f s, peak working set %.2f MB\n", sizes_mb[i], run.exit_code,
                    run.ms / 1000.0, peaks[i]);
        status |= run.exit_code;
    }
    const bool flat = peaks[1] - peaks[0] <= kPeakLimitMb;
    std::printf("kro fw-update peak working set: 1 GB image %.2f MB above the 1 MB image's (limit %.0f MB): %s\n", peaks[1] - peaks[0],
                kPeakLimitMb, flat ? "ok" : "GROWS WITH THE IMAGE");
    return status != 0 || !flat;
}

constexpr double kLeastRateRatio = 0.9;
constexpr size_t kRateImageMb = 128;

// Times the image's stream as the loader sees it, from its first byte to
// its last, `before` bytes of the host's own coming first.
void TimeTheStream(DrainingLoader& loader, uint64_t sends, LONG64 before) {
    const LONG64 first = before + 3 * kro::bench::kFrameSize;  // version, loader entry, 'B'
    loader.TimeBetween(first, first + static_cast<LONG64>(sends));
}

int BenchFirmwareRate(const std::string& kro, DrainingLoader& loader, const std::string& dir) {
    const std::string path = dir + "kro_bench_rate.img";
    const uint64_t sends = WriteImage(path, kRateImageMb);
    // Alternating, the best of five each: the rig's load varies from run to run.
    double library = 1e30, tool = 1e30;
    int status = 0;
    for (int round = 0; round < 5; ++round) {
        loader.ExpectUpdate(sends);
        TimeTheStream(loader, sends, 0);
        if (Kro().OpenKROService(50, kro::test::HostPort(), "115200", "None") != 0 || Kro().KROFWUpdate(path.c_str()) != 0) status = 1;
        Kro().CloseKROService();
        library = std::min(library, loader.TimedMs());

        loader.ExpectUpdate(sends, kro::bench::kFrameSize);  // after kro's own version query
        TimeTheStream(loader, sends, kro::bench::kFrameSize);
        status |= RunMeasured(kro + " fw-update \"" + path + "\"", 600000).exit_code;
        tool = std::min(tool, loader.TimedMs());
    }
    DeleteFileA(path.c_str());
    const double mb = sends / 1048576.0;
    const double ratio = library / tool;
    const bool fast = status == 0 && ratio >= kLeastRateRatio;
    std::printf("fw-update stream of %.0f MB in 16 KB lines: the library alone %.0f ms (%.1f MB/s), kro %.0f ms (%.1f MB/s): "
                "%.2f of the library's rate (at least %.1f): %s\n",
                mb, library, mb / (library / 1000), tool, mb / (tool / 1000), ratio, kLeastRateRatio, fast ? "ok" : "TOO SLOW");
    if (status != 0) std::fprintf(stderr, "kro_bench: an update of the rate image failed\n");
    return fast ? 0 : 1;
}

}  // namespace

int main() {
    const std::string kro = "\"" + ProgramDir() + "kro.exe\" --port " + kro::test::HostPort();
    const int batch = BenchBatch(kro);
    DrainingLoader loader;
    if (!loader.ok()) {
        std::fprintf(stderr, "kro_bench: no loader port\n");
        return 1;
    }
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    const int peak = BenchFirmwarePeak(kro, loader, dir);
    const int rate = BenchFirmwareRate(kro, loader, dir);
    return batch | peak | rate;
}
