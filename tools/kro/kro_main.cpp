// kro: the command-line host. One session per run, one command, the session
// closed on every way out (Ctrl-C stops listen and is honoured between calls).
#include <windows.h>

#include <KROLib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "common/affixes.h"
#include "common/foreground.h"
#include "common/text_codec.h"
#include "kro/kro_cli.h"

namespace kro::cli {
namespace {

using text::Bytes;

constexpr int kExitUsage = 2;
constexpr int kOpCompare = 0;         // any operation character but '<' and '=' compares
constexpr size_t kReplyBufferSize = 2048;
constexpr size_t kAffixBufferSize = 2047;
constexpr size_t kPs2BlockSize = 433;

std::atomic<bool> g_stop{false};

BOOL WINAPI OnConsoleControl(DWORD) {
    g_stop = true;  // the running call finishes, then the session is closed
    return TRUE;
}

// One JSON object, its fields in the order they are added.
class Json {
public:
    Json& Add(const char* key, const std::string& value) { return Raw(key, text::JsonString(value)); }
    Json& Add(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    // A byte string as text (Latin-1) and as hex.
    Json& AddBytes(const char* key, const Bytes& value) {
        Raw(key, text::JsonString(value));
        return Raw((std::string(key) + "_hex").c_str(), text::JsonString(text::HexString(value)));
    }
    std::string str() const { return "{" + body_ + "}"; }

private:
    Json& Raw(const char* key, const std::string& value) {
        if (!body_.empty()) body_ += ",";
        body_ += text::JsonString(key) + ":" + value;
        return *this;
    }
    std::string body_;
};

using text::Hex2;

// "30 41 \"0A\" (2 bytes)": hex, then the text with escapes.
std::string Describe(const Bytes& bytes) {
    std::string text = bytes.empty() ? "" : text::HexString(bytes) + " ";
    return text + "\"" + text::Escaped(bytes) + "\" (" + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte)" : " bytes)");
}

class Printer {
public:
    explicit Printer(const Invocation& inv) : inv_(inv) {}

    Json Object(int result) const {
        Json json;
        json.Add("command", inv_.command_name).Add("result", result);
        return json;
    }
    int Success(const std::string& human, const Json& json) const {
        std::printf("%s\n", inv_.json ? json.str().c_str() : human.c_str());
        std::fflush(stdout);
        return 0;
    }
    // code is the library's result: 1, or 4 for a PS/2 time-out.
    int Failure(int code, const std::string& message) const {
        if (inv_.json) {
            std::printf("%s\n", Object(code).Add("error", message).str().c_str());
            std::fflush(stdout);
        }
        std::fprintf(stderr, "kro: %s\n", message.c_str());
        return code == KRO_TIMEOUT ? KRO_TIMEOUT : KRO_FAIL;
    }

private:
    const Invocation& inv_;
};

const char* ActionName(Action action) { return action == Action::kGet ? "get" : action == Action::kSet ? "set" : "check"; }

int OperationFor(Action action) { return action == Action::kGet ? KRO_OP_READ : action == Action::kSet ? KRO_OP_WRITE : kOpCompare; }

int RunInfo(const Printer& out) {
    Bytes versions[2];
    int (__stdcall *const queries[2])(uint8_t*, uint32_t*) = {KROHWVer, KROFWVer};
    for (int i = 0; i < 2; ++i) {
        uint8_t text[kReplyBufferSize];
        uint32_t length = 0;
        if (queries[i](text, &length) != KRO_OK) return out.Failure(1, "the reader did not answer the version query");
        versions[i].assign(text, text + length);
    }
    return out.Success("hardware: " + text::Escaped(versions[0]) + "\nfirmware: " + text::Escaped(versions[1]),
                       out.Object(0).Add("hardware", text::Escaped(versions[0])).Add("firmware", text::Escaped(versions[1])));
}

int RunByteSetting(const Invocation& inv, const Printer& out) {
    const auto call = inv.command == Command::kStatus ? KROStatus : KROUART;
    const std::string& name = inv.command_name;
    uint8_t value = inv.action == Action::kGet ? 0 : inv.values[0];
    if (call(OperationFor(inv.action), &value) != KRO_OK) {
        if (inv.action == Action::kGet) return out.Failure(1, name + ": the reader did not answer");
        return out.Failure(1, name + " " + ActionName(inv.action) + ": the reader did not report " + Hex2(value) + " (another value, or no answer)");
    }
    const std::string human = inv.action == Action::kSet ? name + " set to " + Hex2(value) : name + ": " + Hex2(value);
    return out.Success(human, out.Object(0).Add("action", ActionName(inv.action)).Add("value", value));
}

int RunIdCode(const Invocation& inv, const Printer& out) {
    uint8_t first = inv.action == Action::kGet ? 0 : inv.values[0];
    uint8_t second = inv.action == Action::kGet ? 0 : inv.values[1];
    const std::string pair = Hex2(first) + " " + Hex2(second);
    if (KROIDCode(OperationFor(inv.action), &first, &second) != KRO_OK) {
        if (inv.action == Action::kGet) return out.Failure(1, "idcode: the reader did not answer");
        return out.Failure(1, std::string("idcode ") + ActionName(inv.action) + ": the reader did not report " + pair + " (another value, or no answer)");
    }
    const std::string now = Hex2(first) + " " + Hex2(second);
    return out.Success(inv.action == Action::kSet ? "idcode set to " + now : "idcode: " + now,
                       out.Object(0).Add("action", ActionName(inv.action)).Add("first", first).Add("second", second));
}

int RunReadId(const Invocation& inv, const Printer& out) {
    uint8_t id[kReplyBufferSize];
    uint32_t length = 0;
    if (KROReadID(inv.alternate ? KRO_OP_ALT : KRO_OP_READ, id, &length) != KRO_OK) {
        return out.Failure(1, "read-id: the reader sent no ID (no key at the reader?)");
    }
    const Bytes bytes(id, id + length);
    return out.Success("ID: " + Describe(bytes), out.Object(0).AddBytes("id", bytes));
}

std::string TimeOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

int RunListen(const Invocation& inv, const Printer& out) {
    if (!inv.json) std::fprintf(stderr, "listening for key IDs (Ctrl-C stops)\n");
    const ULONGLONG deadline = inv.timeout_s ? GetTickCount64() + inv.timeout_s * 1000ULL : 0;
    uint32_t collected = 0;
    while (!g_stop && (inv.count == 0 || collected < inv.count) && (deadline == 0 || GetTickCount64() < deadline)) {
        uint8_t id[kReplyBufferSize];
        uint32_t length = 0;
        if (KROGetID(id, &length) != KRO_OK) continue;  // nothing came within the wait
        ++collected;
        const Bytes bytes(id, id + length);
        const std::string time = TimeOfDay();
        out.Success(time + "  ID " + Describe(bytes), out.Object(0).Add("time", time).AddBytes("id", bytes));
    }
    if (inv.count != 0 && collected < inv.count && !g_stop) {
        return out.Failure(1, "listen: " + std::to_string(collected) + " of " + std::to_string(inv.count) + " IDs before the time-out");
    }
    return 0;
}

int RunAffix(const Invocation& inv, const Printer& out) {
    using AffixFn = int(__stdcall*)(int, uint8_t*, uint32_t*);
    static const AffixFn kExports[tools::kAffixCount] = {KROPreAmble,    KROPostAmble,    KRORemoveAmble,
                                                          KROPreAmblePS2, KROPostAmblePS2, KRORemoveAmblePS2};
    const std::string name = tools::kAffixNames[inv.affix];
    if (inv.action == Action::kSet) {
        Bytes data = inv.data;
        uint32_t length = static_cast<uint32_t>(data.size());
        if (kExports[inv.affix](KRO_OP_WRITE, data.data(), &length) != KRO_OK) {
            return out.Failure(1, "affix set: the reader did not acknowledge the " + name);
        }
        return out.Success(name + " set to " + Describe(inv.data), out.Object(0).Add("action", "set").Add("affix", name).AddBytes("text", inv.data));
    }
    uint8_t text[kAffixBufferSize] = {};
    uint32_t length = 0;
    if (kExports[inv.affix](KRO_OP_READ, text, &length) != KRO_OK) return out.Failure(1, "affix get: the reader did not answer");
    const Bytes bytes(text, text + std::min<size_t>(length, sizeof text));
    return out.Success(name + ": " + Describe(bytes), out.Object(0).Add("action", "get").Add("affix", name).AddBytes("text", bytes));
}

int RunOneWay(const Invocation& inv, const Printer& out) {
    std::string what;
    int result = KRO_OK;
    switch (inv.command) {
    case Command::kBuzzer:
        result = KROBuzzerOn();
        what = "buzzer: frame sent";
        break;
    case Command::kSave:
        result = KROSaveData();
        what = "save: frame sent; the reader saves its settings";
        break;
    default:
        KROResetDefault();
        what = "reset-defaults: frame sent; the reader restores its defaults";
    }
    if (result != KRO_OK) return out.Failure(result, inv.command_name + ": the library refused (no session)");
    return out.Success(what, out.Object(0));
}

// The reader answers a PS/2 exchange with keystrokes, which the library's
// keyboard hook records only while a window of this process has the focus;
// a console window belongs to another process. So for the exchange kro shows
// a small window of its own in the foreground, on the thread that calls
// KROPS2Data, which pumps that thread's messages. The window that had the
// foreground gets it back afterwards.
class ExchangeWindow {
public:
    ExchangeWindow() : previous_(GetForegroundWindow()) {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = DefWindowProcA;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "KroPs2Exchange";
        RegisterClassA(&window_class);
        hwnd_ = CreateWindowExA(0, window_class.lpszClassName, "kro: PS/2 exchange", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, 320, 80, nullptr, nullptr, window_class.hInstance, nullptr);
    }
    ~ExchangeWindow() {
        if (hwnd_ == nullptr) return;
        DestroyWindow(hwnd_);
        if (previous_ != nullptr) SetForegroundWindow(previous_);
    }
    ExchangeWindow(const ExchangeWindow&) = delete;
    ExchangeWindow& operator=(const ExchangeWindow&) = delete;

    bool BringToForeground() { return tools::BringToForeground(hwnd_); }

private:
    HWND previous_;
    HWND hwnd_ = nullptr;
};

int RunPs2(const Invocation& inv, const Printer& out) {
    const bool sending = inv.command == Command::kPs2Send;
    Bytes block = sending ? inv.data : Bytes(kPs2BlockSize);
    uint32_t length = sending ? static_cast<uint32_t>(block.size()) : 0;
    std::optional<ExchangeWindow> window;
    if (inv.ps2_session) {  // a serial-mode session refuses the exchange at once
        window.emplace();
        if (!window->BringToForeground()) {
            std::fprintf(stderr, "kro: kro's window did not get the keyboard focus; the reader's answer may be missed\n");
        }
    }
    const int result = KROPS2Data(sending ? KRO_OP_WRITE : KRO_OP_READ, block.data(), &length);
    window.reset();
    const char* verb = sending ? "ps2 send" : "ps2 receive";
    if (result == KRO_TIMEOUT) return out.Failure(KRO_TIMEOUT, std::string(verb) + ": no answer from the reader in time");
    if (result != KRO_OK) {
        return out.Failure(result, std::string(verb) + ": the exchange failed (it needs a PS/2-mode session, --ps2)");
    }
    if (sending) return out.Success("ps2 send: " + std::to_string(block.size()) + " bytes sent; the reader answered", out.Object(0));
    block.resize(length);  // length stays 0 when the answer was not a whole block
    const std::string human = length ? "ps2 receive: " + std::to_string(length) + " characters: " + text::Escaped(block)
                                     : "ps2 receive: the reader's answer was not a whole block; nothing delivered";
    return out.Success(human, out.Object(0).AddBytes("data", block));
}

// The image bytes that go on the line: line ends and empty lines are not
// sent, and a Ctrl-Z ends the data.
bool ImageSize(const std::string& path, size_t& size) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size = 0;
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
        const bool line_end = bytes[i] == '\n' || (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
        if (!line_end) ++size;
    }
    return true;
}

int RunFwUpdate(const Invocation& inv, const Printer& out, size_t image_size) {
    // Before the first image line: the version query's wait and the
    // loader's start-up pauses; then the line rate of 115200 baud.
    constexpr double kLeadInSeconds = 0.6;
    constexpr double kBytesPerSecond = 115200.0 / 10.0;
    std::atomic<bool> done{false};
    int result = KRO_FAIL;
    const ULONGLONG start = GetTickCount64();
    std::thread update([&] {
        result = KROFWUpdate(inv.image_path.c_str());
        done = true;
    });
    bool told_stop = false;
    while (!done) {
        Sleep(100);
        const double elapsed = static_cast<double>(GetTickCount64() - start) / 1000.0;
        const double sent = std::max(0.0, elapsed - kLeadInSeconds) * kBytesPerSecond;
        const double share = image_size == 0 ? (elapsed > kLeadInSeconds ? 1.0 : 0.0) : std::min(1.0, sent / static_cast<double>(image_size));
        if (!inv.json) {
            constexpr int kWidth = 30;
            const int filled = static_cast<int>(share * kWidth);
            std::fprintf(stdout, "\r[%s%s] %3d%%  %5.1f s", std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                         static_cast<int>(share * 100), elapsed);
            std::fflush(stdout);
        }
        if (g_stop && !told_stop) {
            std::fprintf(stderr, "\nkro: stopping once the update has finished\n");
            told_stop = true;
        }
    }
    update.join();
    if (!inv.json) std::printf("\n");
    const double seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
    if (result != KRO_OK) return out.Failure(result, "fw-update: the update failed (the loader did not answer as expected)");
    char human[128];
    std::snprintf(human, sizeof human, "fw-update: done in %.1f s (%zu bytes of image)", seconds, image_size);
    return out.Success(human, out.Object(0).Add("image", inv.image_path).Add("image_bytes", static_cast<long long>(image_size)).Add("milliseconds", static_cast<long long>(seconds * 1000)));
}

int Run(const Invocation& inv, size_t image_size) {
    const Printer out(inv);
    switch (inv.command) {
    case Command::kInfo: return RunInfo(out);
    case Command::kStatus:
    case Command::kUart: return RunByteSetting(inv, out);
    case Command::kIdCode: return RunIdCode(inv, out);
    case Command::kReadId: return RunReadId(inv, out);
    case Command::kListen: return RunListen(inv, out);
    case Command::kAffix: return RunAffix(inv, out);
    case Command::kBuzzer:
    case Command::kSave:
    case Command::kResetDefaults: return RunOneWay(inv, out);
    case Command::kPs2Send:
    case Command::kPs2Receive: return RunPs2(inv, out);
    case Command::kFwUpdate: return RunFwUpdate(inv, out, image_size);
    }
    return KRO_FAIL;
}

struct Session {
    ~Session() { CloseKROService(); }
};

int Main(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("%s", Usage());
        return 0;
    }
    Invocation inv;
    std::string error;
    size_t image_size = 0;
    if (ParseInvocation(args, inv, error) && inv.command == Command::kFwUpdate && !ImageSize(inv.image_path, image_size)) {
        error = "fw-update: cannot read the image file '" + inv.image_path + "'";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "kro: %s\n%s", error.c_str(), Usage());
        return kExitUsage;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    const int mode = inv.ps2_session ? 0 : KRO_MODE_SERIAL;
    if (OpenKROService(mode, inv.port.c_str(), inv.baud.c_str(), inv.parity.c_str()) != KRO_OK) {
        const std::string where = inv.ps2_session ? "a PS/2-mode session (is inpout32.dll there?)"
                                                  : "a session on " + inv.port + " at " + inv.baud + " baud, parity " + inv.parity;
        return Printer(inv).Failure(1, "cannot open " + where);
    }
    Session session;
    return Run(inv, image_size);
}

}  // namespace
}  // namespace kro::cli

int main(int argc, char** argv) { return kro::cli::Main(std::vector<std::string>(argv + 1, argv + argc)); }
