// kro: the command-line host. One session per run (or per batch of `kro
// run`), the session closed on every way out; Ctrl-C stops listen and is
// honoured between calls, and is refused during a firmware update. Here:
// main, the printer and the session; the commands are rows of the table in
// kro_cli.cpp, their runners in files by topic.
#include <KROLib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/guarded_main.h"
#include "common/system.h"
#include "kro/kro_host.h"

namespace kro::cli {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_updating{false};
std::atomic<bool> g_cancel_update{false};

namespace {

constexpr double kSecondCtrlCMs = 2000;

std::atomic<double> g_refused_at{-1};

// Ctrl-C: honoured between calls, refused during a firmware update unless
// it comes twice within 2 s.
void OnStopRequest() {
    if (!g_updating) {
        g_stop = true;  // the running call finishes, then the session is closed
        WakeStopWaiters();
        return;
    }
    const double now = tools::MonotonicMs();
    const double before = g_refused_at.exchange(now);
    if (before >= 0 && now - before <= kSecondCtrlCMs) {
        // The library stops at its next line (or before the 'B' frame),
        // runs its closing exchange and gives the line its settings back.
        g_cancel_update = true;
        return;
    }
    std::fprintf(stderr, "\nkro: Ctrl-C refused: cutting a firmware update short is unsafe (Ctrl-C again within 2 s stops kro)\n");
    std::fflush(stderr);
}

bool g_json = false;          // --json was given: an unexpected error is reported as JSON too
std::string g_command_name;  // for that report

}  // namespace

std::string Describe(const Bytes& bytes) {
    std::string text = bytes.empty() ? "" : text::HexString(bytes) + " ";
    return text + "\"" + text::Escaped(bytes) + "\" (" + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte)" : " bytes)");
}

void AddBytes(Json& json, const std::string& key, const Bytes& value) {
    json[key] = text::Latin1Json(value);
    json[key + "_hex"] = text::HexString(value);
}

Json ErrorObject(const std::string& command, int exit_code, const std::string& message) {
    Json json;
    json["command"] = text::Latin1Json(command);
    json["result"] = exit_code;
    json["error"] = text::Latin1Json(message);
    return json;
}

Json Printer::Object(int result) const {
    Json json;
    json["command"] = text::Latin1Json(inv_.command_name);
    json["result"] = result;
    return json;
}

int Printer::Success(const std::string& human, const Json& json) const {
    std::printf("%s\n", inv_.json ? text::JsonLine(json).c_str() : human.c_str());
    std::fflush(stdout);
    return kExitOk;
}

int Printer::Failure(int exit_code, const std::string& message, Json details) const {
    if (inv_.json) {
        Json json = ErrorObject(inv_.command_name, exit_code, message);
        for (auto& [key, value] : details.items()) json[key] = value;
        std::printf("%s\n", text::JsonLine(json).c_str());
        std::fflush(stdout);
    }
    std::fprintf(stderr, "kro: %s\n", message.c_str());
    std::fflush(stderr);
    return exit_code;
}

int Printer::UsageError(const std::string& message, bool hint) const {
    Failure(kExitUsage, message);
    if (hint) std::fprintf(stderr, "see 'kro help%s'\n", inv_.row ? (std::string(" ") + inv_.row->name).c_str() : "");
    return kExitUsage;
}

int Printer::NoReply(const std::string& ps2_message, Json details) const {
    if (inv_.ps2_session) return Failure(kExitRefused, ps2_message, std::move(details));
    return Failure(kExitNoReply, "no reply within 200 ms: is the reader on " + inv_.port + " at " + inv_.baud + " baud? (try kro find)",
                   std::move(details));
}

void Printer::Event(const std::string& event, const std::string& message, Json details) const {
    if (inv_.json) {
        Json json = Object(kExitOk);
        json["event"] = event;
        json["message"] = text::Latin1Json(message);
        for (auto& [key, value] : details.items()) json[key] = value;
        std::printf("%s\n", text::JsonLine(json).c_str());
        std::fflush(stdout);
    }
    std::fprintf(stderr, "kro: %s\n", message.c_str());
    std::fflush(stderr);
}

int RunCommand(const Invocation& inv) {
    static KroCommands commands;
    const Printer out(inv);
    return (commands.*inv.row->run)(inv, out);
}

int OpenSession(const Invocation& inv, const Printer& out) {
    const int mode = inv.ps2_session ? 0 : KRO_MODE_SERIAL;
    if (OpenKROService(mode, inv.port.c_str(), inv.baud.c_str(), inv.parity.c_str()) == KRO_OK) return kExitOk;
    if (inv.ps2_session) return out.Failure(kExitNoPort, Ps2SessionRefused());
    return out.Failure(kExitNoPort,
                       "cannot open a session on " + inv.port + " at " + inv.baud + " baud, parity " + inv.parity + WhyNoSession(inv.port));
}

int KroCommands::Help(const Invocation& inv, const Printer& out) {
    const std::string text = inv.version ? std::string(kVersionText) + "\n" : inv.help_topic.empty() ? Usage() : CommandHelp(inv.help_topic);
    Json json = out.Object(kExitOk);
    json[inv.version ? "version" : "help"] = inv.version ? kVersionText : text;
    if (inv.json) return out.Success("", json);
    std::printf("%s", text.c_str());
    return kExitOk;
}

namespace {

int Main(const std::vector<std::string>& args) {
    g_json = std::find(args.begin(), args.end(), "--json") != args.end();
    Invocation inv;
    std::string error;
    const bool parsed = ParseInvocation(args, inv, error);
    g_command_name = inv.command_name;
    if (!parsed) {
        inv.json = g_json;
        const Printer out(inv);
        if (!args.empty()) return out.UsageError(error, true);
        out.UsageError(error);  // kro alone: the whole overview
        std::fprintf(stderr, "%s", Usage().c_str());
        return kExitUsage;
    }
    if (!Precheck(inv, error)) {
        inv.json = inv.json || g_json;
        return Printer(inv).UsageError(error);
    }
    // --json anywhere on the line, as help and --version stop reading there.
    if (inv.row->run == &CommandHost::Help) inv.json = inv.json || g_json;
    CatchStopRequests(OnStopRequest);
    if (inv.row->session != SessionUse::kLibrary) return RunCommand(inv);
    if (const int opened = OpenSession(inv, Printer(inv))) return opened;
    Session session;
    return RunCommand(inv);
}

}  // namespace

void ReportUnexpectedAsJson(const char* what) {
    if (!g_json) return;
    std::printf("%s\n", text::JsonLine(ErrorObject(g_command_name, kExitRefused, std::string("unexpected error: ") + what)).c_str());
}

}  // namespace kro::cli

int main(int argc, char** argv) {
    // An exception in a worker thread (the update's, the image feeder's)
    // ends kro the same way as one on this thread.
    std::set_terminate([] {
        kro::tools::UnexpectedError("kro", "an error in a worker thread");
        std::_Exit(1);
    });
    const int code = kro::tools::GuardedMain("kro", [argc, argv] {
        try {
            return kro::cli::Main(kro::cli::Arguments(argc, argv));
        } catch (const std::exception& error) {
            kro::cli::ReportUnexpectedAsJson(error.what());
            throw;
        } catch (...) {
            kro::cli::ReportUnexpectedAsJson("unknown exception");
            throw;
        }
    });
    CloseKROService();  // a no-op unless an exception left the session open
    return code;
}
