// kro-sim: a virtual reader. Serves the reader's side of the serial protocol
// (ReaderModel) on a COM port, so hosts can be developed without hardware.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/guarded_main.h"
#include "common/serial_link.h"
#include "common/system.h"
#include "common/text_codec.h"
#include "firmware/loader_frames.h"
#include "kro-sim/replay.h"
#include "kro-sim/sim_options.h"
#include "reader/reader_model.h"
#include "reader/settings_file.h"

namespace kro::sim {
namespace {

using reader::Bytes;

// No replayed answer is due.
constexpr uint32_t kNothingDue = UINT32_MAX;

double g_start_ms = 0;

// One line with the time since start; flushed, as a pipe would hold it back.
void Say(const std::string& line) {
    const double seconds = (tools::MonotonicMs() - g_start_ms) / 1000.0;
    std::printf("[%9.3f] %s\n", seconds, line.c_str());
    std::fflush(stdout);
}

// Lines typed on standard input, handed from its reader thread to the loop.
class TypedLines {
public:
    void Start() {
        std::thread([this] {
            const int code = tools::GuardedMain("kro-sim", [this] {
                for (std::string line; std::getline(std::cin, line);) {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(line);
                }
                return 0;
            });
            if (code != 0) std::_Exit(code);
        }).detach();
    }
    bool Next(std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.empty()) return false;
        line = lines_.front();
        lines_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

bool LoadState(const std::string& path, reader::ReaderSettings& settings, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return true;  // nothing saved yet: the defaults
    std::ostringstream text;
    text << file.rdbuf();
    return reader::ParseSettingsText(text.str(), settings, error);
}

// Writes the state file on a thread of its own: a write that a busy disk
// holds up (a truncate may wait for the journal) must not keep the reader
// from answering within the host's fixed wait. The text goes to a file
// beside it that then replaces the state file whole, so a kro-sim stopped
// part-way leaves the last whole state. Of saves that queue up, the last
// is written.
class StateWriter {
public:
    explicit StateWriter(std::string path) : path_(std::move(path)) {}

    void Save(const reader::ReaderSettings& settings) {
        if (path_.empty()) {
            Say("settings saved (in memory only: no --state FILE)");
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = reader::SettingsText(settings);
        has_pending_ = true;
        if (!started_) {
            started_ = true;
            std::thread([this] {
                const int code = tools::GuardedMain("kro-sim", [this] { return Run(); });
                if (code != 0) std::_Exit(code);
            }).detach();
        }
        wake_.notify_one();
    }

private:
    int Run() {
        for (;;) {
            std::string text;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return has_pending_; });
                text.swap(pending_);
                has_pending_ = false;
            }
            const std::string whole = path_ + ".new";
            bool written = false;
            {
                std::ofstream file(whole, std::ios::binary | std::ios::trunc);
                file << text;
                file.close();
                written = !file.fail();
            }
            written = written && tools::MoveIntoPlace(whole, path_);
            Say(written ? "settings saved to " + path_ : "cannot write the state file " + path_);
        }
    }

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    bool has_pending_ = false;
    bool started_ = false;
};

void Report(const SimOptions& options, const reader::ReaderModel& model, StateWriter& state,
            const reader::ReaderEvent& event) {
    using Kind = reader::ReaderEvent::Kind;
    switch (event.kind) {
    case Kind::kFrame:
    case Kind::kRejected:
        if (options.trace) Say(event.text);
        return;
    case Kind::kSaved:
        state.Save(model.settings());
        return;
    default:
        Say(event.text);
    }
}

void Send(tools::SerialLink& link, const Bytes& bytes) {
    if (!bytes.empty() && !link.Write(bytes)) Say("write to the port failed (" + tools::SystemErrorText(link.last_error()) + ")");
}

void SendKey(tools::SerialLink& link, const Bytes& bytes, const std::string& what) {
    Say(what + ": sending " + text::HexString(bytes) + " \"" + text::Escaped(bytes) + "\"");
    Send(link, bytes);
}

// Answers as a recorded reader did (--replay): each request gets the
// answers recorded for the same bytes, with their recorded delays.
class Replayer {
public:
    Replayer(ReplayScript script, bool trace) : script_(std::move(script)), trace_(trace) {}

    void Feed(const Bytes& bytes) {
        decoder_.Feed(bytes.data(), bytes.size(), [this](const reader::HostFrame& frame) { Take(frame); });
    }
    void LineIdle() {
        decoder_.Stall([this](const reader::HostFrame& frame) { Take(frame); });
    }
    bool mid_frame() const { return decoder_.mid_frame(); }

    // Sends the answers that are due; gives the milliseconds until the next one.
    uint32_t SendDue(tools::SerialLink& link) {
        while (!due_.empty() && due_.front().at_ms <= tools::MonotonicMs()) {
            Send(link, due_.front().bytes);
            due_.pop_front();
        }
        if (due_.empty()) return kNothingDue;
        return static_cast<uint32_t>(due_.front().at_ms - tools::MonotonicMs()) + 1;
    }

private:
    struct Due {
        double at_ms;
        Bytes bytes;
    };

    void Take(const reader::HostFrame& frame) {
        const std::string what = text::HexString(frame.bytes) + "  " + frame.name;
        using Kind = reader::HostFrame::Kind;
        if (frame.kind == Kind::kImage || frame.kind == Kind::kJunk) {
            if (trace_) Say(frame.kind == Kind::kImage ? frame.name : "dropped " + what);
            return;
        }
        if (frame.kind == Kind::kLoader && frame.bytes[2] == frames::kLoaderB[2]) decoder_.BeginImage();  // the image follows
        const RecordedExchange* exchange = script_.Next(frame.bytes);
        if (!exchange) {
            Say("not in the recording: " + what + "; no answer");
            return;
        }
        if (trace_) Say(what + (exchange->empty() ? "; no answer recorded" : "; answered as recorded"));
        const double now = tools::MonotonicMs();
        for (const RecordedAnswer& answer : *exchange) {
            Due due{now + answer.delay_ms, answer.bytes};
            const auto later = std::upper_bound(due_.begin(), due_.end(), due.at_ms,
                                                [](double at, const Due& other) { return at < other.at_ms; });
            due_.insert(later, std::move(due));
        }
    }

    ReplayScript script_;
    bool trace_;
    reader::HostStreamDecoder decoder_;
    std::deque<Due> due_;
};

bool LoadReplay(const std::string& path, ReplayScript& script) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string error = "cannot be read";
    if (file && script.Load(text.str(), error)) return true;
    std::fprintf(stderr, "kro-sim: replay file %s: %s\n", path.c_str(), error.c_str());
    return false;
}

int Serve(const SimOptions& options) {
    reader::ReaderSettings settings;
    std::string error;
    if (!options.state_path.empty() && !LoadState(options.state_path, settings, error)) {
        std::fprintf(stderr, "kro-sim: state file %s: %s\n", options.state_path.c_str(), error.c_str());
        return 2;
    }
    std::unique_ptr<Replayer> replayer;
    if (!options.replay_path.empty()) {
        ReplayScript script;
        if (!LoadReplay(options.replay_path, script)) return 2;
        replayer = std::make_unique<Replayer>(std::move(script), options.trace);
    }
    tools::SerialLink link(options.port);
    if (!link.Open()) {
        std::fprintf(stderr, "kro-sim: cannot open %s: %s\n", options.port.c_str(), tools::PortOpenError(link.last_error()).c_str());
        return tools::kExitNoPort;
    }
    tools::LinkWatch watch(link, Say);
    reader::ReaderModel model(options.identity, settings);
    if (!options.key.empty()) model.PresentKey(options.key);  // a key lies at the reader from the start

    Say("serving " + options.port + ": hardware \"" + text::Escaped(options.identity.hardware_version) + "\", firmware \"" +
        text::Escaped(options.identity.firmware_version) + "\"" +
        (options.state_path.empty() ? "" : ", settings in " + options.state_path));
    if (replayer) Say("answering as recorded in " + options.replay_path);
    Say("type a key ID and Enter to present it; an empty line removes the key; Ctrl-C stops");

    StateWriter state(options.state_path);
    TypedLines typed;
    typed.Start();
    Bytes key = options.key;
    double next_auto_id = tools::MonotonicMs() + options.auto_id_s * 1000.0;
    double last_byte_ms = 0;
    const auto report = [&](const reader::FeedResult& result) {
        for (const reader::ReaderEvent& event : result.events) Report(options, model, state, event);
        Send(link, result.answer);
    };
    const auto mid_frame = [&] { return replayer ? replayer->mid_frame() : model.mid_frame(); };
    const auto line_idle = [&] { replayer ? replayer->LineIdle() : report(model.LineIdle()); };
    uint32_t next_answer_ms = kNothingDue;
    for (;;) {
        // Wake for bytes, for a frame that may have stalled, for a replayed
        // answer that is due, and now and then for typed lines; a link that
        // is down is retried slowly.
        tools::SerialLink* const links[] = {&link};
        tools::WaitForBytes(links, 1, link.is_open() ? std::min<uint32_t>(mid_frame() ? 10 : 50, next_answer_ms) : 50);
        if (!watch.Check()) continue;
        Bytes got;
        if (!link.Read(got)) {
            watch.Lost();
            line_idle();  // a frame under way is lost with the link
            continue;
        }
        const double now = tools::MonotonicMs();
        if (!got.empty()) {
            last_byte_ms = now;
            replayer ? replayer->Feed(got) : report(model.Feed(got));
        } else if (mid_frame() && now - last_byte_ms >= reader::kFrameStallMs && link.NothingQueued()) {
            line_idle();
        }
        if (replayer) next_answer_ms = replayer->SendDue(link);

        std::string line;
        while (typed.Next(line)) {
            Bytes typed_key;
            if (line.empty()) {
                key.clear();
                SendKey(link, model.RemoveKey(), "key removed");
            } else if (text::ParseEscaped(line, typed_key, error)) {
                key = typed_key;
                SendKey(link, model.PresentKey(key), "key presented");
            } else {
                Say("not a key ID: " + error);
            }
        }
        if (options.auto_id_s > 0 && tools::MonotonicMs() >= next_auto_id) {
            next_auto_id += options.auto_id_s * 1000.0;
            if (!key.empty()) SendKey(link, model.PresentKey(key), "key presented");
        }
    }
}

}  // namespace
}  // namespace kro::sim

int main(int argc, char** argv) {
    kro::tools::LetBrokenPipesFail();
    kro::sim::g_start_ms = kro::tools::MonotonicMs();
    return kro::tools::OptionsMain<kro::sim::SimOptions>("kro-sim", argc, argv, kro::sim::SimUsage(), kro::sim::ParseSimOptions,
                                                         kro::sim::Serve);
}
