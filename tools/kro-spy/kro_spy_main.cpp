// kro-spy: sits in the line between a host application and a reader,
// passes every byte on at once in both directions, and shows what went over
// the line decoded (LineAnalyser), on the console and in files.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/guarded_main.h"
#include "common/monotonic_clock.h"
#include "common/serial_link.h"
#include "common/windows_errors.h"
#include "kro-spy/line_analyser.h"
#include "kro-spy/spy_options.h"
#include "kro-spy/spy_output.h"

namespace kro::spy {
namespace {

// Where the events go; one per run.
struct Outputs {
    bool console = true;  // decoded lines on the console
    FILE* trace = nullptr;
    FILE* jsonl = nullptr;
    FILE* pcap = nullptr;
    uint64_t start_unix_us = 0;
};
Outputs g_out;

double g_start_ms = 0;

double NowMs() { return tools::MonotonicMs() - g_start_ms; }

uint64_t UnixMicroseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;  // 100 ns since 1601
    return ticks / 10 - 11644473600ULL * 1000000ULL;
}

// console: false for decoded lines under --quiet; the spy's own lines
// (a port lost or back) always show.
void Line(const std::string& line, bool console = true) {
    if (console) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    if (g_out.trace) {
        std::fprintf(g_out.trace, "%s\n", line.c_str());
        std::fflush(g_out.trace);
    }
}

// A line of the spy's own, with the time since start.
void Say(const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", NowMs() / 1000.0);
    Line(stamp + text);
}

void Write(FILE* file, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

void Emit(std::vector<SpyEvent>& events) {
    for (const SpyEvent& event : events) {
        Line(HumanLine(event), g_out.console);
        if (g_out.jsonl) Write(g_out.jsonl, JsonLine(event) + "\n");
        if (g_out.pcap) Write(g_out.pcap, PcapPacket(event, g_out.start_unix_us + static_cast<uint64_t>(event.t_ms * 1000.0)));
    }
    events.clear();
}

FILE* OpenOutput(const std::string& path, const char* what) {
    if (path.empty()) return nullptr;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::fprintf(stderr, "kro-spy: cannot write the %s file %s\n", what, path.c_str());
    return file;
}

// One direction: what came in on `from` goes out on `to` at once, then to the analyser.
void Pass(tools::SerialLink& from, tools::LinkWatch& from_watch, tools::SerialLink& to, Dir dir, LineAnalyser& analyser,
          std::vector<SpyEvent>& events) {
    std::vector<uint8_t> bytes;
    if (!from.Read(bytes)) from_watch.Lost();
    if (bytes.empty()) return;
    if (!to.is_open() || !to.Write(bytes)) {
        Say(std::to_string(bytes.size()) + " bytes from the " + DirName(dir) + " not passed on: the link on " + to.name() +
            " is down");
    }
    const double now = NowMs();
    if (dir == Dir::kHost) {
        analyser.FromHost(now, bytes.data(), bytes.size(), events);
    } else {
        analyser.FromReader(now, bytes.data(), bytes.size(), events);
    }
}

int Spy(const SpyOptions& options) {
    // A relay in the line: passing bytes on comes before anything else the machine does.
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    g_out.console = !options.quiet;
    g_out.start_unix_us = UnixMicroseconds();
    const struct {
        const std::string& path;
        FILE** file;
        const char* what;
    } files[] = {{options.trace_path, &g_out.trace, "trace"}, {options.jsonl_path, &g_out.jsonl, "JSON lines"},
                 {options.pcap_path, &g_out.pcap, "capture"}};
    for (const auto& f : files) {
        *f.file = OpenOutput(f.path, f.what);
        if (!f.path.empty() && !*f.file) return 1;
    }
    if (g_out.pcap) Write(g_out.pcap, PcapHeader());

    tools::SerialLink host(options.host_port), reader(options.reader_port, options.baud, options.parity);
    for (tools::SerialLink* link : {&host, &reader}) {
        if (!link->Open()) {
            std::fprintf(stderr, "kro-spy: cannot open %s: %s\n", link->name().c_str(), tools::PortOpenError(link->last_error()).c_str());
            return tools::kExitNoPort;
        }
    }
    tools::LinkWatch host_watch(host, Say), reader_watch(reader, Say);
    Say("watching the line between the host on " + options.host_port + " and the reader on " + options.reader_port + " (" +
        std::to_string(options.baud) + " baud)");

    LineAnalyser analyser;
    std::vector<SpyEvent> events;
    for (;;) {
        // Wake at the first byte on either side, at the analyser's next
        // deadline, and now and then to look at the links.
        DWORD wait_ms = tools::SerialLink::kCheckEveryMs;
        if (const std::optional<double> deadline = analyser.NextDeadline()) {
            const double until = *deadline - NowMs();
            wait_ms = until <= 0 ? 0 : std::min<DWORD>(wait_ms, static_cast<DWORD>(until) + 1);
        }
        HANDLE waits[2];
        DWORD count = 0;
        for (const tools::SerialLink* link : {&host, &reader}) {
            if (link->is_open()) waits[count++] = link->read_event();
        }
        if (count > 0) {
            WaitForMultipleObjects(count, waits, FALSE, wait_ms);
        } else {
            Sleep(wait_ms);
        }
        host_watch.Check();
        reader_watch.Check();
        Pass(host, host_watch, reader, Dir::kHost, analyser, events);
        Pass(reader, reader_watch, host, Dir::kReader, analyser, events);
        analyser.Tick(NowMs(), events);
        Emit(events);
    }
}

}  // namespace
}  // namespace kro::spy

int main(int argc, char** argv) {
    kro::spy::g_start_ms = kro::tools::MonotonicMs();
    return kro::tools::OptionsMain<kro::spy::SpyOptions>("kro-spy", argc, argv, kro::spy::SpyUsage(), kro::spy::ParseSpyOptions,
                                                         kro::spy::Spy);
}
