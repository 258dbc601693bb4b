// Runner of a batch of commands in one session: kro run.
#include <algorithm>
#include <string>
#include <vector>

#include "kro/kro_host.h"

namespace kro::cli {

// The commands of a batch, parsed whole before the session opens, so that
// a bad line runs nothing.
int KroCommands::Batch(const Invocation& inv, const Printer& out) {
    std::string content;
    if (!ReadWholeFile(inv.file, content)) return out.UsageError("run: cannot read '" + inv.file + "'");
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
    int first_failure = 0;
    for (const Invocation& command : commands) {
        if (g_stop) break;
        const int code = RunCommand(command);
        if (code != 0 && first_failure == 0) first_failure = code;
        if (code != 0 && !inv.keep_going) break;
    }
    return first_failure;
}

}  // namespace kro::cli
