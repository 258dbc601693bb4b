// kro: the command-line host. One session per run (or per batch of `kro
// run`), the session closed on every way out; Ctrl-C stops listen and is
// honoured between calls, and is refused during a firmware update. Here:
// main, the printer and the session; the commands are rows of the table in
// kro_cli.cpp, their runners in files by topic.
#include <windows.h>

#include <KROLib.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "common/guarded_main.h"
#include "common/system.h"
#include "kro/kro_host.h"

namespace kro::cli {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_updating{false};
std::atomic<bool> g_cancel_update{false};

namespace {

constexpr DWORD kSecondCtrlCMs = 2000;

std::atomic<ULONGLONG> g_refused_at{0};
const HANDLE g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI OnConsoleControl(DWORD) {
    if (!g_updating) {
        g_stop = true;  // the running call finishes, then the session is closed
        SetEvent(g_stop_event);
        return TRUE;
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG before = g_refused_at.exchange(now);
    if (before != 0 && now - before <= kSecondCtrlCMs) {
        // The library stops at its next line (or before the 'B' frame),
        // runs its closing exchange and gives the line its settings back.
        g_cancel_update = true;
        return TRUE;
    }
    std::fprintf(stderr, "\nkro: Ctrl-C refused: cutting a firmware update short is unsafe (Ctrl-C again within 2 s stops kro)\n");
    std::fflush(stderr);
    return TRUE;
}

// The arguments as UTF-16, for the names of files kro opens itself: an
// argument the ANSI code page cannot hold keeps its UTF-16 form here, under
// the ANSI text the parser saw.
std::map<std::string, std::wstring> g_wide_arguments;

// The port-access library the DLL of kro's own width loads in PS/2 mode.
#ifdef _WIN64
constexpr char kPortLibraryName[] = "inpoutx64.dll";
#else
constexpr char kPortLibraryName[] = "inpout32.dll";
#endif

bool g_json = false;          // --json was given: an unexpected error is reported as JSON too
std::string g_command_name;  // for that report

}  // namespace

HANDLE StopEvent() { return g_stop_event; }

std::wstring WidePath(const std::string& path) {
    const auto found = g_wide_arguments.find(path);
    if (found != g_wide_arguments.end()) return found->second;
    const int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

bool ReadWholeFile(const std::string& path, std::string& content, std::string& why) {
    const HANDLE file = path == "-" ? GetStdHandle(STD_INPUT_HANDLE)
                                    : CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = tools::SystemErrorText(GetLastError());
        return false;
    }
    char block[4096];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, block, sizeof block, &got, nullptr)) && got > 0) content.append(block, got);
    // The end of a pipe reads as a broken pipe.
    const DWORD error = GetLastError();
    if (!ok && error == ERROR_BROKEN_PIPE) ok = true;
    if (!ok) why = tools::SystemErrorText(error);
    if (path != "-") CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string& why) {
    const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = tools::SystemErrorText(GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) && written == content.size();
    if (!ok) why = tools::SystemErrorText(GetLastError());
    const bool closed = CloseHandle(file);
    if (ok && !closed) why = tools::SystemErrorText(GetLastError());
    return ok && closed;
}

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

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
    if (hint) std::fprintf(stderr, "see 'kro help%s'\n", inv_.spec ? (std::string(" ") + inv_.spec->name).c_str() : "");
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
    return (commands.*inv.spec->run)(inv, out);
}

int OpenSession(const Invocation& inv, const Printer& out) {
    const int mode = inv.ps2_session ? 0 : KRO_MODE_SERIAL;
    if (OpenKROService(mode, inv.port.c_str(), inv.baud.c_str(), inv.parity.c_str()) == KRO_OK) return kExitOk;
    if (inv.ps2_session) return out.Failure(kExitNoPort, std::string("cannot open a PS/2-mode session (is ") + kPortLibraryName + " there?)");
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

// The arguments as the user typed them: UTF-16, each handed to the parser
// in the ANSI code page.
std::vector<std::string> Arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        BOOL lossy = FALSE;
        const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, nullptr, 0, nullptr, &lossy);
        std::string arg(static_cast<size_t>(std::max(size, 1)), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, arg.data(), size, nullptr, &lossy);
        arg.resize(arg.size() - 1);
        if (lossy) g_wide_arguments[arg] = wide[i];
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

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
    if (inv.spec->run == &CommandHost::Help) inv.json = inv.json || g_json;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (inv.spec->session != SessionUse::kLibrary) return RunCommand(inv);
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

int main() {
    // An exception in a worker thread (the update's, the image feeder's)
    // ends kro the same way as one on this thread.
    std::set_terminate([] {
        kro::tools::UnexpectedError("kro", "an error in a worker thread");
        ExitProcess(1);
    });
    const int code = kro::tools::GuardedMain("kro", [] {
        try {
            return kro::cli::Main(kro::cli::Arguments());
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
