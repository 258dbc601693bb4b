// kro: the command-line host. One session per run (or per batch of `kro
// run`), the session closed on every way out; Ctrl-C stops listen and is
// honoured between calls, and is refused during a firmware update.
#include <windows.h>

#include <KROLib.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/affixes.h"
#include "common/foreground.h"
#include "common/guarded_main.h"
#include "common/json_bytes.h"
#include "common/text_codec.h"
#include "kro/id_splitter.h"
#include "kro/image_feed.h"
#include "kro/kro_cli.h"
#include "kro/profile.h"

namespace kro::cli {
namespace {

using text::Bytes;
using text::Json;

constexpr int kExitUsage = 2;
constexpr int kOpCompare = 0;         // any operation character but '<' and '=' compares
constexpr size_t kReplyBufferSize = 2048;
constexpr size_t kAffixBufferSize = 2047;
constexpr size_t kPs2BlockSize = 433;
constexpr DWORD kSecondCtrlCMs = 2000;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_updating{false};
std::atomic<ULONGLONG> g_refused_at{0};

BOOL WINAPI OnConsoleControl(DWORD) {
    if (!g_updating) {
        g_stop = true;  // the running call finishes, then the session is closed
        return TRUE;
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG before = g_refused_at.exchange(now);
    if (before != 0 && now - before <= kSecondCtrlCMs) {
        std::fprintf(stderr, "\nkro: stopped during the firmware update; run the update again before using the reader\n");
        std::fflush(stderr);
        ExitProcess(1);
    }
    std::fprintf(stderr, "\nkro: Ctrl-C refused: cutting a firmware update short is unsafe (Ctrl-C again within 2 s stops kro)\n");
    std::fflush(stderr);
    return TRUE;
}

// The arguments as UTF-16, for the names of files kro opens itself: an
// argument the ANSI code page cannot hold keeps its UTF-16 form here, under
// the ANSI text the parser saw.
std::map<std::string, std::wstring> g_wide_arguments;

std::wstring WidePath(const std::string& path) {
    const auto found = g_wide_arguments.find(path);
    if (found != g_wide_arguments.end()) return found->second;
    const int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(size, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

std::FILE* OpenFile(const std::string& path, const wchar_t* mode) { return _wfopen(WidePath(path).c_str(), mode); }

using text::Hex2;

// "30 41 \"0A\" (2 bytes)": hex, then the text with escapes.
std::string Describe(const Bytes& bytes) {
    std::string text = bytes.empty() ? "" : text::HexString(bytes) + " ";
    return text + "\"" + text::Escaped(bytes) + "\" (" + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte)" : " bytes)");
}

// A byte string as text (Latin-1) and as hex.
void AddBytes(Json& json, const std::string& key, const Bytes& value) {
    json[key] = text::Latin1Json(value);
    json[key + "_hex"] = text::HexString(value);
}

std::string WindowsErrorText(DWORD error) {
    char text[512] = {};
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                      sizeof text, nullptr);
    std::string message(text, size);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

class Printer {
public:
    explicit Printer(const Invocation& inv) : inv_(inv) {}

    Json Object(int result) const {
        Json json;
        json["command"] = text::Latin1Json(inv_.command_name);
        json["result"] = result;
        return json;
    }
    int Success(const std::string& human, const Json& json) const {
        std::printf("%s\n", inv_.json ? text::JsonLine(json).c_str() : human.c_str());
        std::fflush(stdout);
        return 0;
    }
    // code is the library's result: 1, or 4 for a PS/2 time-out; details
    // go into the JSON object besides the error.
    int Failure(int code, const std::string& message, Json details = Json::object()) const {
        const int exit_code = code == KRO_TIMEOUT ? KRO_TIMEOUT : KRO_FAIL;
        Report(exit_code, message, std::move(details));
        return exit_code;
    }
    int UsageError(const std::string& message) const {
        Report(kExitUsage, message, Json::object());
        return kExitUsage;
    }
    // A reader exchange that failed: on a serial session most likely no
    // reply at all, so say where kro looked.
    std::string NoReply(const std::string& ps2_message) const {
        if (inv_.ps2_session) return ps2_message;
        return "no reply within 200 ms: is the reader on " + inv_.port + " at " + inv_.baud + " baud? (try kro find)";
    }
    const Invocation& invocation() const { return inv_; }

private:
    void Report(int exit_code, const std::string& message, Json details) const {
        if (inv_.json) {
            Json json = Object(exit_code);
            json["error"] = text::Latin1Json(message);
            for (auto& [key, value] : details.items()) json[key] = value;
            std::printf("%s\n", text::JsonLine(json).c_str());
            std::fflush(stdout);
        }
        std::fprintf(stderr, "kro: %s\n", message.c_str());
        std::fflush(stderr);
    }
    const Invocation& inv_;
};

const char* ActionName(Action action) { return action == Action::kGet ? "get" : action == Action::kSet ? "set" : "check"; }

int OperationFor(Action action) { return action == Action::kGet ? KRO_OP_READ : action == Action::kSet ? KRO_OP_WRITE : kOpCompare; }

bool ReadVersion(int (__stdcall *query)(uint8_t*, uint32_t*), Bytes& version) {
    uint8_t text[kReplyBufferSize];
    uint32_t length = 0;
    if (query(text, &length) != KRO_OK) return false;
    version.assign(text, text + std::min<size_t>(length, sizeof text));
    return true;
}

int RunInfo(const Printer& out) {
    Bytes hardware, firmware;
    if (!ReadVersion(KROHWVer, hardware) || !ReadVersion(KROFWVer, firmware)) {
        return out.Failure(1, out.NoReply("the reader did not answer the version query"));
    }
    Json json = out.Object(0);
    AddBytes(json, "hardware", hardware);
    AddBytes(json, "firmware", firmware);
    return out.Success("hardware: " + text::Escaped(hardware) + "\nfirmware: " + text::Escaped(firmware), json);
}

int RunByteSetting(const Invocation& inv, const Printer& out) {
    const auto call = inv.command == Command::kStatus ? KROStatus : KROUART;
    const std::string& name = inv.command_name;
    uint8_t value = inv.action == Action::kGet ? 0 : inv.values[0];
    if (call(OperationFor(inv.action), &value) != KRO_OK) {
        uint8_t probe = 0;
        if (inv.action == Action::kGet || call(KRO_OP_READ, &probe) != KRO_OK) {
            return out.Failure(1, out.NoReply(name + ": the reader did not answer"));
        }
        return out.Failure(1, name + " " + ActionName(inv.action) + ": the reader did not report " + Hex2(value) + " (another value, or no answer)");
    }
    const std::string human = inv.action == Action::kSet ? name + " set to " + Hex2(value) : name + ": " + Hex2(value);
    Json json = out.Object(0);
    json["action"] = ActionName(inv.action);
    json["value"] = value;
    return out.Success(human, json);
}

int RunIdCode(const Invocation& inv, const Printer& out) {
    uint8_t first = inv.action == Action::kGet ? 0 : inv.values[0];
    uint8_t second = inv.action == Action::kGet ? 0 : inv.values[1];
    const std::string pair = Hex2(first) + " " + Hex2(second);
    if (KROIDCode(OperationFor(inv.action), &first, &second) != KRO_OK) {
        uint8_t probe[2] = {};
        if (inv.action == Action::kGet || KROIDCode(KRO_OP_READ, &probe[0], &probe[1]) != KRO_OK) {
            return out.Failure(1, out.NoReply("idcode: the reader did not answer"));
        }
        return out.Failure(1, std::string("idcode ") + ActionName(inv.action) + ": the reader did not report " + pair + " (another value, or no answer)");
    }
    const std::string now = Hex2(first) + " " + Hex2(second);
    Json json = out.Object(0);
    json["action"] = ActionName(inv.action);
    json["first"] = first;
    json["second"] = second;
    return out.Success(inv.action == Action::kSet ? "idcode set to " + now : "idcode: " + now, json);
}

int RunReadId(const Invocation& inv, const Printer& out) {
    uint8_t id[kReplyBufferSize];
    uint32_t length = 0;
    if (KROReadID(inv.alternate ? KRO_OP_ALT : KRO_OP_READ, id, &length) != KRO_OK) {
        return out.Failure(1, "read-id: the reader sent no ID (no key at the reader?)");
    }
    const Bytes bytes(id, id + length);
    Json json = out.Object(0);
    AddBytes(json, "id", bytes);
    return out.Success("ID: " + Describe(bytes), json);
}

using AffixFn = int(__stdcall*)(int, uint8_t*, uint32_t*);
const AffixFn kAffixExports[tools::kAffixCount] = {KROPreAmble,    KROPostAmble,    KRORemoveAmble,
                                                   KROPreAmblePS2, KROPostAmblePS2, KRORemoveAmblePS2};

bool ReadAffix(size_t which, Bytes& out) {
    uint8_t text[kAffixBufferSize] = {};
    uint32_t length = 0;
    if (kAffixExports[which](KRO_OP_READ, text, &length) != KRO_OK) return false;
    out.assign(text, text + std::min<size_t>(length, sizeof text));
    return true;
}

bool WriteAffix(size_t which, const Bytes& value) {
    Bytes data = value;
    uint32_t length = static_cast<uint32_t>(data.size());
    return kAffixExports[which](KRO_OP_WRITE, data.data(), &length) == KRO_OK;
}

// Milliseconds since local midnight, and their text.
uint64_t NowOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ((now.wHour * 60ULL + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
}

std::string TimeOfDay(uint64_t ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms / 60000 % 60),
                  static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
    return text;
}

int RunListen(const Invocation& inv, const Printer& out) {
    Bytes pre, post;
    if (!inv.raw && (!ReadAffix(0, pre) || !ReadAffix(1, post))) {
        return out.Failure(1, out.NoReply("listen: the reader did not give its PreAmble and PostAmble"));
    }
    listen::IdSplitter splitter(pre, post);  // both empty with --raw: one event per wait
    if (!inv.json) std::fprintf(stderr, "listening for key IDs (Ctrl-C stops)\n");
    const ULONGLONG deadline = inv.timeout_s ? GetTickCount64() + inv.timeout_s * 1000ULL : 0;
    uint32_t collected = 0;
    const auto deliver = [&](const std::vector<listen::IdEvent>& events) {
        for (const listen::IdEvent& event : events) {
            if (inv.count != 0 && collected == inv.count) return;
            ++collected;
            const std::string time = TimeOfDay(event.first_byte_time);
            Json json = out.Object(0);
            json["time"] = time;
            AddBytes(json, "id", event.id);
            if (!inv.raw) json["raw_hex"] = text::HexString(event.raw);
            out.Success(time + "  ID " + Describe(event.id), json);
        }
    };
    while (!g_stop && (inv.count == 0 || collected < inv.count) && (deadline == 0 || GetTickCount64() < deadline)) {
        uint8_t id[kReplyBufferSize];
        uint32_t length = 0;
        Bytes bytes;
        if (KROGetID(id, &length) == KRO_OK) bytes.assign(id, id + std::min<size_t>(length, sizeof id));
        deliver(splitter.Feed(bytes, NowOfDay()));  // the time the wait's bytes were read
    }
    deliver(splitter.Finish());
    if (inv.count != 0 && collected < inv.count && !g_stop) {
        return out.Failure(1, "listen: " + std::to_string(collected) + " of " + std::to_string(inv.count) + " IDs before the time-out");
    }
    return 0;
}

int RunAffix(const Invocation& inv, const Printer& out) {
    const std::string name = tools::kAffixNames[inv.affix];
    Json json = out.Object(0);
    if (inv.action == Action::kSet) {
        if (!WriteAffix(inv.affix, inv.data)) {
            return out.Failure(1, out.NoReply("affix set: the reader did not acknowledge the " + name));
        }
        json["action"] = "set";
        json["affix"] = name;
        AddBytes(json, "text", inv.data);
        return out.Success(name + " set to " + Describe(inv.data), json);
    }
    Bytes bytes;
    if (!ReadAffix(inv.affix, bytes)) return out.Failure(1, out.NoReply("affix get: the reader did not answer"));
    json["action"] = "get";
    json["affix"] = name;
    AddBytes(json, "text", bytes);
    return out.Success(name + ": " + Describe(bytes), json);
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
    Json json = out.Object(0);
    AddBytes(json, "data", block);
    return out.Success(human, json);
}

// The settings a profile holds, each read and written as bytes: status and
// uart one byte, idcode two, then the six affix strings.
constexpr size_t kStatusSetting = 0, kUartSetting = 1, kIdCodeSetting = 2, kFirstAffixSetting = 3;
constexpr size_t kSettingCount = kFirstAffixSetting + tools::kAffixCount;

std::string SettingName(size_t which) {
    if (which == kStatusSetting) return "status";
    if (which == kUartSetting) return "uart";
    if (which == kIdCodeSetting) return "idcode";
    return std::string("affixes.") + tools::kAffixKeys[which - kFirstAffixSetting];
}

bool ReadSetting(size_t which, Bytes& value) {
    uint8_t bytes[2] = {};
    if (which >= kFirstAffixSetting) return ReadAffix(which - kFirstAffixSetting, value);
    const bool ok = which == kIdCodeSetting ? KROIDCode(KRO_OP_READ, &bytes[0], &bytes[1]) == KRO_OK
                                            : (which == kStatusSetting ? KROStatus : KROUART)(KRO_OP_READ, &bytes[0]) == KRO_OK;
    if (ok) value.assign(bytes, bytes + (which == kIdCodeSetting ? 2 : 1));
    return ok;
}

bool WriteSetting(size_t which, const Bytes& value) {
    Bytes bytes = value;
    if (which >= kFirstAffixSetting) return WriteAffix(which - kFirstAffixSetting, value);
    if (which == kIdCodeSetting) return KROIDCode(KRO_OP_WRITE, &bytes[0], &bytes[1]) == KRO_OK;
    return (which == kStatusSetting ? KROStatus : KROUART)(KRO_OP_WRITE, &bytes[0]) == KRO_OK;
}

std::string SettingText(size_t which, const std::optional<Bytes>& value) {
    if (!value) return "(no reply)";
    if (which >= kFirstAffixSetting) return "\"" + text::Escaped(*value) + "\"";
    std::string text;
    for (const uint8_t byte : *value) text += (text.empty() ? "" : " ") + Hex2(byte);
    return text;
}

Json SettingJson(size_t which, const std::optional<Bytes>& value) {
    if (!value) return nullptr;
    if (which >= kFirstAffixSetting) {
        Json json;
        json["text"] = text::Latin1Json(*value);
        json["hex"] = text::HexString(*value);
        return json;
    }
    if (which == kIdCodeSetting) return Json::array({(*value)[0], (*value)[1]});
    return (*value)[0];
}

int RunConfigDump(const Invocation& inv, const Printer& out) {
    profile::Settings settings;
    Bytes values[kSettingCount];
    for (size_t which = 0; which < kSettingCount; ++which) {
        if (!ReadSetting(which, values[which])) {
            return out.Failure(1, out.NoReply("config dump: the reader did not give its " + SettingName(which)));
        }
    }
    if (!ReadVersion(KROHWVer, settings.hardware) || !ReadVersion(KROFWVer, settings.firmware)) {
        return out.Failure(1, out.NoReply("config dump: the reader did not answer the version query"));
    }
    settings.status = values[kStatusSetting][0];
    settings.uart = values[kUartSetting][0];
    settings.idcode = {values[kIdCodeSetting][0], values[kIdCodeSetting][1]};
    for (size_t i = 0; i < tools::kAffixCount; ++i) settings.affixes[i] = values[kFirstAffixSetting + i];
    const std::string profile = profile::DumpProfile(settings);
    Json json = out.Object(0);
    json["action"] = "dump";
    if (inv.file.empty()) {
        if (inv.json) {
            json["profile"] = Json::parse(profile);
            return out.Success("", json);
        }
        std::fwrite(profile.data(), 1, profile.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::FILE* file = OpenFile(inv.file, L"wb");
    const bool written = file && std::fwrite(profile.data(), 1, profile.size(), file) == profile.size();
    if (file && std::fclose(file) != 0) return out.Failure(1, "config dump: cannot write '" + inv.file + "'");
    if (!written) return out.Failure(1, "config dump: cannot write '" + inv.file + "'");
    json["file"] = text::Latin1Json(inv.file);
    return out.Success("config dump: the profile is in " + inv.file, json);
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    std::FILE* file = path == "-" ? stdin : OpenFile(path, L"rb");
    if (!file) return false;
    char block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) content.append(block, got);
    const bool ok = !std::ferror(file);
    if (file != stdin) std::fclose(file);
    return ok;
}

int RunConfigApply(const Invocation& inv, const Printer& out) {
    std::string text;
    if (!ReadWholeFile(inv.file, text)) return out.UsageError("config apply: cannot read the profile '" + inv.file + "'");
    profile::Profile wanted_profile;
    std::string error;
    if (!profile::ParseProfile(text, wanted_profile, error)) return out.UsageError("config apply: " + error);

    std::optional<Bytes> wanted[kSettingCount];
    if (wanted_profile.status) wanted[kStatusSetting] = Bytes{*wanted_profile.status};
    if (wanted_profile.uart) wanted[kUartSetting] = Bytes{*wanted_profile.uart};
    if (wanted_profile.idcode) wanted[kIdCodeSetting] = Bytes{(*wanted_profile.idcode)[0], (*wanted_profile.idcode)[1]};
    for (size_t i = 0; i < tools::kAffixCount; ++i) wanted[kFirstAffixSetting + i] = wanted_profile.affixes[i];

    struct Row {
        size_t which;
        std::optional<Bytes> before, after;
        std::string verdict;
    };
    std::vector<Row> rows;
    bool all_verified = true;
    for (size_t which = 0; which < kSettingCount; ++which) {
        if (!wanted[which]) continue;
        Row row{which, std::nullopt, std::nullopt, ""};
        Bytes value;
        if (ReadSetting(which, value)) row.before = value;
        if (!row.before) {
            row.verdict = "no reply";
        } else if (*row.before == *wanted[which]) {
            row.after = row.before;
            row.verdict = "unchanged";
        } else if (inv.dry_run) {
            row.after = wanted[which];
            row.verdict = "would change";
        } else {
            WriteSetting(which, *wanted[which]);  // the read-back decides
            if (ReadSetting(which, value)) row.after = value;
            row.verdict = row.after == wanted[which] ? "verified" : "not verified";
        }
        all_verified = all_verified && row.verdict != "no reply" && row.verdict != "not verified";
        rows.push_back(row);
    }
    const bool saved = inv.save && all_verified && KROSaveData() == KRO_OK;

    Json json = out.Object(0);
    json["action"] = "apply";
    json["dry_run"] = inv.dry_run;
    json["saved"] = saved;
    json["rows"] = Json::array();
    std::string table = "setting              before                     after                      verdict";
    for (const Row& row : rows) {
        Json item;
        item["setting"] = SettingName(row.which);
        item["before"] = SettingJson(row.which, row.before);
        item["after"] = SettingJson(row.which, row.after);
        item["verdict"] = row.verdict;
        json["rows"].push_back(item);
        char line[512];
        std::snprintf(line, sizeof line, "\n%-20s %-26s %-26s %s", SettingName(row.which).c_str(), SettingText(row.which, row.before).c_str(),
                      SettingText(row.which, row.after).c_str(), row.verdict.c_str());
        table += line;
    }
    if (!inv.json) std::printf("%s\n", table.c_str());
    if (!all_verified) {
        if (inv.json) json.erase("result");
        return out.Failure(1, "config apply: not every setting verified" + std::string(inv.save ? "; nothing saved" : ""), json);
    }
    if (inv.save && !saved) return out.Failure(1, "config apply: the save frame could not be sent", json);
    const std::string summary = inv.dry_run ? "config apply: dry run, nothing written"
                                : saved   ? "config apply: every setting verified; the reader saves its settings"
                                          : "config apply: every setting verified";
    if (inv.json) return out.Success("", json);
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    return 0;
}

int RunFwUpdate(const Invocation& inv, const Printer& out) {
    const std::wstring image = WidePath(inv.image_path);
    uint64_t image_bytes = 0;
    if (!CountImageLineBytes(image, image_bytes)) {
        return out.UsageError("fw-update: cannot read the image file '" + inv.image_path + "'");
    }
    ImageFeed feed(image);
    if (!feed.ok()) return out.Failure(1, "fw-update: cannot make the pipe that hands the image to the library");
    Bytes before, after;
    const bool had_before = ReadVersion(KROFWVer, before);

    std::atomic<bool> done{false};
    int result = KRO_FAIL;
    const ULONGLONG start = GetTickCount64();
    g_updating = true;
    std::thread update([&] {
        result = KROFWUpdate(feed.PipePath().c_str());
        done = true;
    });
    const auto draw = [&] {
        constexpr int kWidth = 30;
        const uint64_t read = std::min(feed.LineBytesRead(), image_bytes);
        const double share = image_bytes == 0 ? 1.0 : static_cast<double>(read) / static_cast<double>(image_bytes);
        const int filled = static_cast<int>(share * kWidth);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %llu of %llu bytes  %5.1f s", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), static_cast<int>(share * 100), static_cast<unsigned long long>(read),
                     static_cast<unsigned long long>(image_bytes), static_cast<double>(GetTickCount64() - start) / 1000.0);
        std::fflush(stderr);
    };
    while (!done) {
        Sleep(100);
        draw();
    }
    update.join();
    g_updating = false;
    draw();
    std::fprintf(stderr, "\n");
    const uint64_t read = feed.LineBytesRead();
    const double seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
    const bool have_after = ReadVersion(KROFWVer, after);

    Json json = out.Object(0);
    json["image"] = text::Latin1Json(inv.image_path);
    json["image_bytes"] = image_bytes;
    json["bytes_read"] = read;
    json["milliseconds"] = static_cast<long long>(seconds * 1000);
    json["firmware_before"] = had_before ? text::Latin1Json(before) : Json(nullptr);
    json["firmware_before_hex"] = had_before ? Json(text::HexString(before)) : Json(nullptr);
    json["firmware_after"] = have_after ? text::Latin1Json(after) : Json(nullptr);
    json["firmware_after_hex"] = have_after ? Json(text::HexString(after)) : Json(nullptr);
    const std::string versions = "firmware before: " + (had_before ? text::Escaped(before) : "(no reply)") +
                                 "\nfirmware after: " + (have_after ? text::Escaped(after) : "(no reply)") +
                                 (had_before && have_after && before == after ? " (unchanged: the reader kept its firmware)" : "");
    if (result != KRO_OK || read < image_bytes) {
        json.erase("result");
        if (!inv.json) std::printf("%s\n", versions.c_str());
        const std::string why = result != KRO_OK ? "the loader did not answer as expected"
                                                 : "the library read " + std::to_string(read) + " of " + std::to_string(image_bytes) + " bytes";
        return out.Failure(1, "fw-update: the update failed (" + why + ")", json);
    }
    char human[160];
    std::snprintf(human, sizeof human, "fw-update: done in %.1f s (%llu bytes of image)\n", seconds, static_cast<unsigned long long>(image_bytes));
    return out.Success(human + versions, json);
}

int Run(const Invocation& inv) {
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
    case Command::kFwUpdate: return RunFwUpdate(inv, out);
    case Command::kConfigDump: return RunConfigDump(inv, out);
    case Command::kConfigApply: return RunConfigApply(inv, out);
    default: return KRO_FAIL;  // find, run, help and --version are run by Main
    }
}

// Opens a port by its device path, as the library does, to look at it.
HANDLE OpenPortToProbe(const std::string& port) {
    return CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Why a port gave no session, found by opening it the way the library does.
std::string WhyNoSession(const std::string& port) {
    const HANDLE handle = OpenPortToProbe(port);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const std::string what = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such port"
                                 : error == ERROR_ACCESS_DENIED                                 ? "in use by another program (access denied)"
                                                                                                 : "the port does not open";
        return ": " + what + " (" + WindowsErrorText(error) + ")";
    }
    DCB line{};
    line.DCBlength = sizeof line;
    const bool serial = GetCommState(handle, &line);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!serial) return ": not a serial port (its settings cannot be read: " + WindowsErrorText(error) + ")";
    return "";
}

struct Session {
    ~Session() { CloseKROService(); }
};

// The port-access library the DLL of kro's own width loads in PS/2 mode.
#ifdef _WIN64
constexpr char kPortLibraryName[] = "inpoutx64.dll";
#else
constexpr char kPortLibraryName[] = "inpout32.dll";
#endif

int OpenSession(const Invocation& inv, const Printer& out) {
    const int mode = inv.ps2_session ? 0 : KRO_MODE_SERIAL;
    if (OpenKROService(mode, inv.port.c_str(), inv.baud.c_str(), inv.parity.c_str()) == KRO_OK) return 0;
    if (inv.ps2_session) return out.Failure(1, std::string("cannot open a PS/2-mode session (is ") + kPortLibraryName + " there?)");
    return out.Failure(1, "cannot open a session on " + inv.port + " at " + inv.baud + " baud, parity " + inv.parity + WhyNoSession(inv.port));
}

// Checks a command could run before its session starts.
bool Precheck(const Invocation& inv, std::string& error) {
    if (inv.command == Command::kFwUpdate) {
        std::FILE* file = OpenFile(inv.image_path, L"rb");
        if (!file) {
            error = "fw-update: cannot read the image file '" + inv.image_path + "'";
            return false;
        }
        std::fclose(file);
    }
    return true;
}

constexpr int kLastPort = 256;

int RunFind(const Invocation& inv, const Printer& out) {
    if (!inv.json) std::fprintf(stderr, "looking for readers on COM1 to COM%d\n", kLastPort);
    int found = 0;
    for (int number = 1; number <= kLastPort && !g_stop; ++number) {
        const std::string port = "COM" + std::to_string(number);
        // A port that does not open costs one call, not an exchange per baud.
        const HANDLE probe = OpenPortToProbe(port);
        if (probe == INVALID_HANDLE_VALUE) continue;
        CloseHandle(probe);
        for (const std::string& baud : inv.bauds) {
            if (g_stop || OpenKROService(KRO_MODE_SERIAL, port.c_str(), baud.c_str(), "None") != KRO_OK) continue;
            Bytes hardware, firmware;
            const bool answered = ReadVersion(KROHWVer, hardware);
            if (answered) ReadVersion(KROFWVer, firmware);
            CloseKROService();
            if (!answered) continue;
            ++found;
            Json json = out.Object(0);
            json["port"] = port;
            json["baud"] = std::stoul(baud);
            AddBytes(json, "hardware", hardware);
            AddBytes(json, "firmware", firmware);
            out.Success(port + "  " + baud + " baud  hardware: " + text::Escaped(hardware) + "  firmware: " + text::Escaped(firmware), json);
            break;
        }
    }
    if (found == 0) return out.Failure(1, "find: no reader answered on COM1 to COM" + std::to_string(kLastPort));
    return 0;
}

// The commands of a batch, parsed whole before the session opens, so that
// a bad line runs nothing.
int RunBatch(const Invocation& inv, const Printer& out) {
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
        const int code = Run(command);
        if (code != 0 && first_failure == 0) first_failure = code;
        if (code != 0 && !inv.keep_going) break;
    }
    return first_failure;
}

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

bool g_json = false;  // --json was given: an unexpected error is reported as JSON too

int Main(const std::vector<std::string>& args) {
    g_json = std::find(args.begin(), args.end(), "--json") != args.end();
    Invocation inv;
    std::string error;
    if (!ParseInvocation(args, inv, error) || !Precheck(inv, error)) {
        inv.json = g_json;
        std::fprintf(stderr, "kro: %s\n%s", error.c_str(), Usage());
        if (inv.json) {
            Json json;
            json["command"] = text::Latin1Json(inv.command_name);
            json["result"] = kExitUsage;
            json["error"] = text::Latin1Json(error);
            std::printf("%s\n", text::JsonLine(json).c_str());
        }
        return kExitUsage;
    }
    if (inv.command == Command::kHelp || inv.command == Command::kVersion) {
        // --json anywhere on the line, as these stop reading at --help or --version.
        inv.json = inv.json || g_json;
        const bool help = inv.command == Command::kHelp;
        const std::string text = help ? (inv.help_topic.empty() ? Usage() : CommandHelp(inv.help_topic)) : std::string(kVersionText) + "\n";
        Json json = Printer(inv).Object(0);
        json[help ? "help" : "version"] = help ? text : kVersionText;
        if (inv.json) {
            std::printf("%s\n", text::JsonLine(json).c_str());
        } else {
            std::printf("%s", text.c_str());
        }
        return 0;
    }
    const Printer out(inv);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (inv.command == Command::kFind) return RunFind(inv, out);
    if (inv.command == Command::kRun) return RunBatch(inv, out);
    if (const int opened = OpenSession(inv, out)) return opened;
    Session session;
    return Run(inv);
}

}  // namespace

void ReportUnexpectedAsJson(const char* what) {
    if (!g_json) return;
    Json json;
    json["result"] = KRO_FAIL;
    json["error"] = text::Latin1Json(std::string("unexpected error: ") + what);
    std::printf("%s\n", text::JsonLine(json).c_str());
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
