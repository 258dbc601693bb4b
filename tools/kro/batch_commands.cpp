// Runner of a batch of commands in one session: kro run, from a file, a
// pipe, or typed at the console one line at a time.
#include <algorithm>
#include <string>
#include <vector>

#include "kro/kro_host.h"

namespace kro::cli {
namespace {

int Stopped(const Printer& out, size_t ran) {
    std::fprintf(stderr, "\n");
    return out.Failure(kExitStopped, "run: stopped by Ctrl-C; " + std::to_string(ran) + (ran == 1 ? " command" : " commands") + " ran");
}

// Each line runs as it is typed, after a prompt; a bad line or a failure
// does not end it. The exit code is that of the first failure.
int RunTyped(const Invocation& inv, const Printer& out) {
    if (const int opened = OpenSession(inv, out)) return opened;
    Session session;
    size_t ran = 0;
    int first_failure = kExitOk;
    for (std::string line; !g_stop;) {
        std::fprintf(stderr, "kro> ");
        std::fflush(stderr);
        if (!NextTypedLine(line)) break;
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
