// kro-sim: a virtual reader. Serves the reader's side of the serial protocol
// (ReaderModel) on a COM port, so hosts can be developed without hardware.
#include <windows.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/polled_port.h"
#include "common/text_codec.h"
#include "kro-sim/sim_options.h"
#include "reader/reader_model.h"
#include "reader/settings_file.h"

namespace kro::sim {
namespace {

using reader::Bytes;

ULONGLONG g_start_ms = 0;

// One line with the time since start; flushed, as a pipe would hold it back.
void Say(const std::string& line) {
    const double seconds = static_cast<double>(GetTickCount64() - g_start_ms) / 1000.0;
    std::printf("[%9.3f] %s\n", seconds, line.c_str());
    std::fflush(stdout);
}

// A read returns as soon as bytes are there, or after 20 ms without.
HANDLE OpenPort(const std::string& name) { return tools::OpenPolledPort(name, 20, 2000); }

void WriteAll(HANDLE port, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(port, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) || written == 0) {
            Say("write to the port failed (error " + std::to_string(GetLastError()) + ")");
            return;
        }
        done += written;
    }
}

// Lines typed on standard input, handed from its reader thread to the loop.
class TypedLines {
public:
    void Start() {
        std::thread([this] {
            for (std::string line; std::getline(std::cin, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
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

void SaveState(const std::string& path, const reader::ReaderSettings& settings) {
    if (path.empty()) {
        Say("settings saved (in memory only: no --state FILE)");
        return;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << reader::SettingsText(settings);
    Say(file ? "settings saved to " + path : "cannot write the state file " + path);
}

void Report(const SimOptions& options, const reader::ReaderModel& model, const reader::ReaderEvent& event) {
    using Kind = reader::ReaderEvent::Kind;
    switch (event.kind) {
    case Kind::kFrame:
    case Kind::kRejected:
        if (options.trace) Say(event.text);
        return;
    case Kind::kSaved:
        SaveState(options.state_path, model.settings());
        return;
    default:
        Say(event.text);
    }
}

void SendKey(HANDLE port, const Bytes& bytes, const std::string& what) {
    Say(what + ": sending " + text::HexString(bytes) + " \"" + text::Escaped(bytes) + "\"");
    WriteAll(port, bytes);
}

int Serve(const SimOptions& options) {
    reader::ReaderSettings settings;
    std::string error;
    if (!options.state_path.empty() && !LoadState(options.state_path, settings, error)) {
        std::fprintf(stderr, "kro-sim: state file %s: %s\n", options.state_path.c_str(), error.c_str());
        return 2;
    }
    HANDLE port = OpenPort(options.port);
    if (port == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "kro-sim: cannot open %s (error %lu)\n", options.port.c_str(), GetLastError());
        return 1;
    }
    reader::ReaderModel model(options.identity, settings);
    if (!options.key.empty()) model.PresentKey(options.key);  // a key lies at the reader from the start

    Say("serving " + options.port + ": hardware \"" + text::Escaped(options.identity.hardware_version) + "\", firmware \"" +
        text::Escaped(options.identity.firmware_version) + "\"" +
        (options.state_path.empty() ? "" : ", settings in " + options.state_path));
    Say("type a key ID and Enter to present it; an empty line removes the key; Ctrl-C stops");

    TypedLines typed;
    typed.Start();
    Bytes key = options.key;
    ULONGLONG next_auto_id = GetTickCount64() + options.auto_id_s * 1000ULL;
    uint8_t buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(port, buffer, sizeof buffer, &got, nullptr)) {
            Say("read from the port failed (error " + std::to_string(GetLastError()) + ")");
            Sleep(100);
            got = 0;
        }
        if (got > 0) {
            const reader::FeedResult result = model.Feed(buffer, got);
            for (const reader::ReaderEvent& event : result.events) Report(options, model, event);
            WriteAll(port, result.answer);
        }

        std::string line;
        while (typed.Next(line)) {
            Bytes typed_key;
            if (line.empty()) {
                key.clear();
                SendKey(port, model.RemoveKey(), "key removed");
            } else if (text::ParseEscaped(line, typed_key, error)) {
                key = typed_key;
                SendKey(port, model.PresentKey(key), "key presented");
            } else {
                Say("not a key ID: " + error);
            }
        }
        if (options.auto_id_s > 0 && GetTickCount64() >= next_auto_id) {
            next_auto_id += options.auto_id_s * 1000ULL;
            if (!key.empty()) SendKey(port, model.PresentKey(key), "key presented");
        }
    }
}

}  // namespace
}  // namespace kro::sim

int main(int argc, char** argv) {
    kro::sim::g_start_ms = GetTickCount64();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("%s", kro::sim::SimUsage());
        return 0;
    }
    kro::sim::SimOptions options;
    std::string error;
    if (!kro::sim::ParseSimOptions(args, options, error)) {
        std::fprintf(stderr, "kro-sim: %s\n%s", error.c_str(), kro::sim::SimUsage());
        return 2;
    }
    return kro::sim::Serve(options);
}
