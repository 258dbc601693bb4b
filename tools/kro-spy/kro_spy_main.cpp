// kro-spy: sits in the line between a host application and a reader,
// passes every byte on at once in both directions, and shows what went over
// the line decoded (LineAnalyser), on the console and in files.
//
// Three kinds of thread, so that nothing the spy shows can hold up the line:
// the relay (the main thread) only reads and writes the two ports and hands
// what it passed on to a RelayQueue, which never makes it wait; the decoder
// takes it from there, runs the analyser and offers each event to every
// output's OutputQueue, which drops lines when the output falls behind; one
// writer per output writes its lines, and may be as slow as its terminal or
// disk.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/guarded_main.h"
#include "common/serial_link.h"
#include "common/system.h"
#include "kro-spy/line_analyser.h"
#include "kro-spy/output_queue.h"
#include "kro-spy/relay_queue.h"
#include "kro-spy/spy_options.h"
#include "kro-spy/spy_output.h"

namespace kro::spy {
namespace {

double g_start_ms = 0;

double NowMs() { return tools::MonotonicMs() - g_start_ms; }

uint64_t UnixMicroseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// One line on standard error, from whichever thread has something to say.
void Complain(const std::string& text) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fprintf(stderr, "kro-spy: %s\n", text.c_str());
    std::fflush(stderr);
}

// Where one output's lines end up: standard output, or a file written
// whole records at a time. Records that cannot be written whole are cut off
// again, so the file ends with the last whole one; the spy says so once and
// writes no more to it.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void Write(const std::vector<std::string>& records) = 0;
};

std::string Joined(const std::vector<std::string>& records) {
    size_t size = 0;
    for (const std::string& record : records) size += record.size();
    std::string all;
    all.reserve(size);
    for (const std::string& record : records) all += record;
    return all;
}

class ConsoleSink : public Sink {
public:
    void Write(const std::vector<std::string>& records) override {
        if (failed_) return;
        const std::string all = Joined(records);
        if (std::fwrite(all.data(), 1, all.size(), stdout) != all.size() || std::fflush(stdout) != 0) {
            failed_ = true;
            Complain("cannot write to the console any more; decoded lines go only to the files now");
        }
    }

private:
    bool failed_ = false;
};

class FileSink : public Sink {
public:
    FileSink(std::unique_ptr<tools::OutputFile> file, std::string what) : file_(std::move(file)), what_(std::move(what)) {}

    void Write(const std::vector<std::string>& records) override {
        if (failed_ || Put(Joined(records))) return;
        // Not all of them fit: as many whole ones as still do.
        for (const std::string& record : records) {
            if (Put(record)) continue;
            failed_ = true;
            Complain("cannot write the " + what_ + " (" + tools::SystemErrorText(error_) + "); nothing more is written to it" +
                     (CutToWhole() ? ", and it ends with the last record written whole" : ""));
            return;
        }
    }
    void Write(const std::string& record) { Write(std::vector<std::string>{record}); }

private:
    // Writes bytes whole; otherwise leaves the file as it was before them.
    bool Put(const std::string& bytes) {
        if (file_->Write(bytes.data(), bytes.size())) {
            whole_ += bytes.size();
            return true;
        }
        error_ = tools::LastSystemError();
        CutToWhole();
        return false;
    }
    bool CutToWhole() { return file_->CutTo(whole_); }

    std::unique_ptr<tools::OutputFile> file_;
    tools::SystemError error_ = 0;
    std::string what_;
    uint64_t whole_ = 0;
    bool failed_ = false;
};

// One output: how it puts an event into words, its queue and its writer.
class Output {
public:
    using Format = std::string (*)(const SpyEvent& event, uint64_t start_unix_us);

    Output(std::string what, Format format, std::unique_ptr<Sink> sink, bool decoded_lines = true)
        : what_(std::move(what)), format_(format), decoded_lines_(decoded_lines), sink_(std::move(sink)),
          writer_([this] {
              tools::LowerThreadPriority();
              // A write now and then with all that came meanwhile: each
              // write to a console or a file is a call into Wine's server,
              // which the relay's port calls wait behind.
              for (std::vector<std::string> records; queue_.Take(records); std::this_thread::sleep_for(kBatch)) sink_->Write(records);
          }) {}
    ~Output() {
        queue_.Close();
        writer_.join();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The decoder's side: never waits for the writer.
    void Put(const SpyEvent& event, uint64_t start_unix_us) {
        const bool own = event.kind >= SpyEvent::Kind::kLinkLost;
        if (!own && !decoded_lines_) return;
        try {
            std::string record = format_(event, start_unix_us);
            if (const std::optional<OutputQueue::Drops> drops = queue_.TakeDrops(256)) {
                SpyEvent note;
                note.t_ms = drops->last_ms;
                note.kind = SpyEvent::Kind::kLinesDropped;
                char text[160];
                std::snprintf(text, sizeof text, "%llu decoded lines dropped from %.3f s to %.3f s: the %s could not keep up",
                              static_cast<unsigned long long>(drops->count), drops->first_ms / 1000.0, drops->last_ms / 1000.0,
                              what_.c_str());
                note.name = text;
                queue_.Offer(format_(note, start_unix_us), note.t_ms);
            }
            queue_.Offer(std::move(record), event.t_ms);
        } catch (const std::exception& error) {
            if (!fault_told_) {
                Complain("an event could not be written to the " + what_ + " (" + error.what() +
                         "); it is left out, and so is any other such");
            }
            fault_told_ = true;
        }
    }
    // A line of the spy's own, as it is.
    void PutLine(const std::string& line) { queue_.Offer(line, NowMs()); }

private:
    static constexpr std::chrono::milliseconds kBatch{20};

    std::string what_;
    Format format_;
    bool decoded_lines_;
    bool fault_told_ = false;
    OutputQueue queue_;
    std::unique_ptr<Sink> sink_;
    std::thread writer_;
};

std::string HumanRecord(const SpyEvent& event, uint64_t) { return HumanLine(event) + "\n"; }
std::string JsonRecord(const SpyEvent& event, uint64_t) { return JsonLine(event) + "\n"; }
std::string PcapRecord(const SpyEvent& event, uint64_t start_unix_us) {
    return PcapPacket(event, start_unix_us + static_cast<uint64_t>(event.t_ms * 1000.0));
}

std::unique_ptr<tools::OutputFile> CreateOutputFile(const std::string& path, const char* what) {
    auto file = std::make_unique<tools::OutputFile>();
    if (file->Create(path)) return file;
    std::fprintf(stderr, "kro-spy: cannot write the %s file %s\n", what, path.c_str());
    return nullptr;
}

// The decoder: takes what the relay passed on, decodes it and hands each
// event to every output. A fault in the analyser is told once; decoding
// then starts over with the next bytes, and the relay never notices.
class Decoder {
public:
    Decoder(RelayQueue& relay, std::vector<std::unique_ptr<Output>>& outputs, const std::string& host_port,
            const std::string& reader_port)
        : relay_(relay), outputs_(outputs), ports_{host_port, reader_port}, start_unix_us_(UnixMicroseconds()) {}

    [[noreturn]] void Run() {
        tools::LowerThreadPriority();
        for (;;) {
            // Times are taken before the queue is emptied: every note in it
            // by then is older, so the analyser's deadlines never pass bytes
            // still on their way.
            const double now = NowMs();
            while (const RelayNote* note = relay_.Front()) {
                Take(*note);
                relay_.Pop();
            }
            Guarded([&] { analyser_.Tick(now, events_); });
            Emit();
            std::this_thread::sleep_for(kPoll);
        }
    }

private:
    // How often the decoder looks at what the relay passed on: often enough
    // for the analyser's 20 ms pause, and it costs the relay nothing.
    static constexpr std::chrono::milliseconds kPoll{2};

    template <typename Step>
    void Guarded(Step&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            if (!fault_told_) {
                Complain(std::string("decoding failed (") + error.what() + "); the line is still relayed, decoding starts over");
            }
            fault_told_ = true;
            analyser_ = LineAnalyser{};
        }
    }

    void Take(const RelayNote& note) {
        const Dir dir = note.from_reader ? Dir::kReader : Dir::kHost;
        SpyEvent event;
        event.t_ms = note.t_ms;
        event.dir = dir;
        switch (note.type) {
        case RelayNote::Type::kBytes:
            Guarded([&] {
                if (dir == Dir::kHost) {
                    analyser_.FromHost(note.t_ms, note.bytes, note.size, events_);
                } else {
                    analyser_.FromReader(note.t_ms, note.bytes, note.size, events_);
                }
            });
            return;
        case RelayNote::Type::kNotPassedOn:
            event.kind = SpyEvent::Kind::kNotPassedOn;
            event.bytes.assign(note.bytes, note.bytes + note.size);
            event.name = std::to_string(note.size) + " bytes from the " + DirName(dir) + " not passed on: the link on " +
                         ports_[dir == Dir::kHost ? 1 : 0] + " is down";
            break;
        case RelayNote::Type::kLinkLost:
        case RelayNote::Type::kLinkBack:
            event.kind = note.type == RelayNote::Type::kLinkLost ? SpyEvent::Kind::kLinkLost : SpyEvent::Kind::kLinkBack;
            event.name.assign(reinterpret_cast<const char*>(note.bytes), note.size);
            break;
        case RelayNote::Type::kMissed:
            event.kind = SpyEvent::Kind::kLinesDropped;
            event.name = std::to_string(note.missed) + " bytes passed on but not decoded: decoding fell behind";
            break;
        }
        events_.push_back(std::move(event));
    }

    void Emit() {
        for (const SpyEvent& event : events_) {
            for (const std::unique_ptr<Output>& output : outputs_) output->Put(event, start_unix_us_);
        }
        events_.clear();
    }

    RelayQueue& relay_;
    std::vector<std::unique_ptr<Output>>& outputs_;
    std::string ports_[2];
    uint64_t start_unix_us_;
    LineAnalyser analyser_;
    std::vector<SpyEvent> events_;
    bool fault_told_ = false;
};

// One direction: what came in on `from` goes out on `to` at once, then to the decoder.
void Pass(tools::SerialLink& from, tools::LinkWatch& from_watch, tools::SerialLink& to, bool from_reader, RelayQueue& queue,
          std::vector<uint8_t>& bytes) {
    bytes.clear();
    // The bytes go out before the next read is started: that is the latency the line sees.
    if (!from.Read(bytes, false)) from_watch.Lost();
    // Stamped as they came in, not once written on: a slow write must not
    // shift a request's time towards its answer (nor an answer's away).
    const double now = NowMs();
    const bool passed = bytes.empty() || (to.is_open() && to.Write(bytes));
    from.Rearm();
    if (bytes.empty()) return;
    queue.PushBytes(now, from_reader, RelayNote::Type::kBytes, bytes.data(), bytes.size());
    if (!passed) queue.PushBytes(now, from_reader, RelayNote::Type::kNotPassedOn, bytes.data(), bytes.size());
}

int Spy(const SpyOptions& options) {
    // A relay in the line: passing bytes on comes before anything else the machine does.
    tools::RaiseRelayPriority();
    std::vector<std::unique_ptr<Output>> outputs;
    outputs.push_back(std::make_unique<Output>("console", HumanRecord, std::make_unique<ConsoleSink>(), !options.quiet));
    Output& console = *outputs.back();
    Output* trace = nullptr;
    const struct {
        const std::string& path;
        const char* what;
        Output::Format format;
    } files[] = {{options.trace_path, "trace", HumanRecord}, {options.jsonl_path, "JSON lines", JsonRecord},
                 {options.pcap_path, "capture", PcapRecord}};
    for (const auto& f : files) {
        if (f.path.empty()) continue;
        std::unique_ptr<tools::OutputFile> file = CreateOutputFile(f.path, f.what);
        if (!file) return 1;
        auto sink = std::make_unique<FileSink>(std::move(file), std::string(f.what) + " file " + f.path);
        if (f.format == PcapRecord) sink->Write(PcapHeader());
        outputs.push_back(std::make_unique<Output>(std::string(f.what) + " file", f.format, std::move(sink)));
        if (f.format == HumanRecord) trace = outputs.back().get();
    }

    tools::SerialLink host(options.host_port), reader(options.reader_port, options.baud, options.parity);
    for (tools::SerialLink* link : {&host, &reader}) {
        if (!link->Open()) {
            std::fprintf(stderr, "kro-spy: cannot open %s: %s\n", link->name().c_str(), tools::PortOpenError(link->last_error()).c_str());
            return tools::kExitNoPort;
        }
    }
    RelayQueue queue;
    // The link watches speak from the relay's thread: what they say goes to the decoder as a note.
    std::unique_ptr<tools::LinkWatch> watches[2];
    for (int side = 0; side < 2; ++side) {
        watches[side] = std::make_unique<tools::LinkWatch>(side == 0 ? host : reader, [&queue, &watches, side](const std::string& text) {
            queue.PushText(NowMs(), side == 1, watches[side]->lost() ? RelayNote::Type::kLinkLost : RelayNote::Type::kLinkBack, text);
        });
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", NowMs() / 1000.0);
    const std::string watching = stamp + std::string("watching the line between the host on ") + options.host_port +
                                 " and the reader on " + options.reader_port + " (" + std::to_string(options.baud) + " baud)\n";
    console.PutLine(watching);
    if (trace) trace->PutLine(watching);

    Decoder decoder(queue, outputs, options.host_port, options.reader_port);
    std::thread([&decoder] { decoder.Run(); }).detach();

    std::vector<uint8_t> bytes;
    bytes.reserve(8192);
    tools::SerialLink* const links[2] = {&host, &reader};
    for (;;) {
        // Wake at the first byte on either side, and now and then to look at the links.
        const int woken = tools::WaitForBytes(links, 2, tools::SerialLink::kCheckEveryMs);
        // The side whose bytes woke the wait first; then the other, so that
        // neither waits behind a stream on the other, and a lost link is
        // noticed whatever the other side does.
        const int first = woken < 0 ? 0 : woken;
        for (const int side : {first, 1 - first}) {
            watches[side]->Check();
            Pass(*links[side], *watches[side], *links[1 - side], side == 1, queue, bytes);
        }
    }
}

}  // namespace
}  // namespace kro::spy

int main(int argc, char** argv) {
    kro::tools::LetBrokenPipesFail();
    kro::spy::g_start_ms = kro::tools::MonotonicMs();
    return kro::tools::OptionsMain<kro::spy::SpyOptions>("kro-spy", argc, argv, kro::spy::SpyUsage(), kro::spy::ParseSpyOptions,
                                                         kro::spy::Spy);
}
