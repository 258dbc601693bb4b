// Runner of a batch of commands in one session: kro run, from a file, a
// pipe, or typed at the console one line at a time.
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kro/kro_host.h"

namespace kro::cli {
namespace {

// The lines typed at the console, read on a thread of their own: Ctrl-C
// does not end a console read, so the wait for the next line ends at
// Ctrl-C (StopEvent) instead. A line is read only when asked for, after the
// prompt: the console draws what is typed where its read began. The reader
// thread may stay blocked in its read until the process ends, so the object
// lives as long as the process.
class TypedLines {
public:
    static TypedLines& Start() {
        static TypedLines* lines = new TypedLines;
        return *lines;
    }
    // The next line, its line end removed; false at the end of input
    // (Ctrl-Z at a line's start) or at Ctrl-C.
    bool Next(std::string& line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ended_) SetEvent(wanted_);
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!lines_.empty()) {
                    line = lines_.front();
                    lines_.pop_front();
                    return true;
                }
                if (ended_) return false;
            }
            const HANDLE events[] = {ready_, StopEvent()};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
        }
    }

private:
    TypedLines() : wanted_(CreateEventA(nullptr, FALSE, FALSE, nullptr)), ready_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        std::thread([this] { Read(); }).detach();
    }

    void Read() {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        bool ended = false;
        while (!ended && WaitForSingleObject(wanted_, INFINITE) == WAIT_OBJECT_0) {
            std::string line;
            char block[512];
            DWORD got = 0;
            while (line.find('\n') == std::string::npos) {
                if (!ReadConsoleA(input, block, sizeof block, &got, nullptr) || got == 0) {
                    ended = true;
                    break;
                }
                line.append(block, got);
            }
            line = line.substr(0, line.find('\n'));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ended = ended || (!line.empty() && line[0] == '\x1A');
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ended) lines_.push_back(line);
            SetEvent(ready_);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        SetEvent(ready_);
    }

    HANDLE wanted_, ready_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

bool InputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int Stopped(const Printer& out, size_t ran) {
    std::fprintf(stderr, "\n");
    return out.Failure(kExitStopped, "run: stopped by Ctrl-C; " + std::to_string(ran) + (ran == 1 ? " command" : " commands") + " ran");
}

// Each line runs as it is typed, after a prompt; a bad line or a failure
// does not end it. The exit code is that of the first failure.
int RunTyped(const Invocation& inv, const Printer& out) {
    if (const int opened = OpenSession(inv, out)) return opened;
    Session session;
    TypedLines& lines = TypedLines::Start();
    size_t ran = 0;
    int first_failure = kExitOk;
    for (std::string line; !g_stop;) {
        std::fprintf(stderr, "kro> ");
        std::fflush(stderr);
        if (!lines.Next(line)) break;
        std::vector<std::string> words;
        std::string error;
        Invocation command;
        if (!SplitBatchLine(line, words, error) || (!words.empty() && (!ParseBatchCommand(words, inv, command, error) || !Precheck(command, error)))) {
            Invocation shown = command;  // its help, when the command was known
            shown.json = inv.json;
            Printer(shown).UsageError("run: " + error, true);
            if (first_failure == kExitOk) first_failure = kExitUsage;
            continue;
        }
        if (words.empty()) continue;
        const int code = RunCommand(command);
        ++ran;
        if (code != kExitOk && first_failure == kExitOk) first_failure = code;
    }
    if (g_stop) return Stopped(out, ran);
    std::fprintf(stderr, "\n");
    return first_failure;
}

}  // namespace

// The commands of a batch, parsed whole before the session opens, so that
// a bad line runs nothing.
int KroCommands::Batch(const Invocation& inv, const Printer& out) {
    if (inv.file == "-" && InputIsConsole()) return RunTyped(inv, out);
    std::string content;
    std::string why;
    if (!ReadWholeFile(inv.file, content, why)) return out.UsageError("run: cannot read '" + inv.file + "': " + why);
    std::vector<Invocation> commands;
    size_t number = 0;
    for (size_t start = 0; start < content.size(); ++number) {
        const size_t end = std::min(content.find('\n', start), content.size());
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> words;
        std::string error;
        Invocation command;
        if (!SplitBatchLine(line, words, error)) return out.UsageError("run: line " + std::to_string(number + 1) + ": " + error);
        if (words.empty()) continue;
        if (!ParseBatchCommand(words, inv, command, error) || !Precheck(command, error)) {
            return out.UsageError("run: line " + std::to_string(number + 1) + ": " + error);
        }
        commands.push_back(command);
    }
    if (const int opened = OpenSession(inv, out)) return opened;
    Session session;
    int first_failure = kExitOk;
    size_t ran = 0;
    for (const Invocation& command : commands) {
        if (g_stop) break;
        const int code = RunCommand(command);
        ++ran;
        if (code != kExitOk && first_failure == kExitOk) first_failure = code;
        if (code != kExitOk && !inv.keep_going) break;
    }
    if (g_stop) return Stopped(out, ran);
    return first_failure;
}

}  // namespace kro::cli
