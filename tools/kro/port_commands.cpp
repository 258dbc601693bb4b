// Runners that open the ports themselves: find, ports and send. They speak
// the reader's protocol the way the library does (a frame out, the fixed
// 200 ms wait, then whatever came back), without a library session, so that
// find can ask every port at once.
#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/frame_table.h"
#include "common/system.h"
#include "kro/kro_host.h"
#include "reader/host_stream.h"
#include "serial/line_settings.h"

namespace kro::cli {
namespace {

constexpr int kLastPort = 256;
constexpr DWORD kReplyWaitMs = 200;  // the library's fixed wait for an answer
constexpr DWORD kWriteLimitMs = 1000;

std::string PortName(int number) { return "COM" + std::to_string(number); }

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// A port kro opened itself, at a line it sets; the port's own settings are
// put back when it closes.
class OwnPort {
public:
    explicit OwnPort(const std::string& name) : name_(name), handle_(OpenPort(name)), error_(GetLastError()) {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        saved_line_.DCBlength = sizeof saved_line_;
        serial_ = GetCommState(handle_, &saved_line_) && GetCommTimeouts(handle_, &saved_timeouts_);
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;  // a read takes what is queued and returns
        timeouts.WriteTotalTimeoutConstant = kWriteLimitMs;
        serial_ = serial_ && SetCommTimeouts(handle_, &timeouts);
    }
    ~OwnPort() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        if (serial_) {
            SetCommState(handle_, &saved_line_);
            SetCommTimeouts(handle_, &saved_timeouts_);
        }
        CloseHandle(handle_);
    }
    OwnPort(const OwnPort&) = delete;
    OwnPort& operator=(const OwnPort&) = delete;

    bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool serial() const { return serial_; }
    DWORD open_error() const { return error_; }
    const std::string& name() const { return name_; }

    // 8 data bits, one stop bit, no flow control.
    bool SetLine(uint32_t baud, uint8_t parity) {
        DCB line = saved_line_;
        line.BaudRate = baud;
        line.ByteSize = 8;
        line.Parity = parity;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fParity = parity != NOPARITY;
        line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        return serial_ && SetCommState(handle_, &line);
    }
    void Purge() { PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR); }
    bool Write(const Bytes& bytes) {
        DWORD written = 0;
        return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    }
    // Everything queued.
    Bytes Read() {
        Bytes bytes;
        uint8_t block[512];
        DWORD got = 0;
        while (ReadFile(handle_, block, sizeof block, &got, nullptr) && got > 0) bytes.insert(bytes.end(), block, block + got);
        return bytes;
    }

private:
    std::string name_;
    HANDLE handle_;
    DWORD error_;
    bool serial_ = false;
    DCB saved_line_{};
    COMMTIMEOUTS saved_timeouts_{};
};

// Waits as the library does for an answer; false when Ctrl-C came first.
bool WaitForAnswer(DWORD ms) { return WaitForSingleObject(StopEvent(), ms) != WAIT_OBJECT_0; }

const Bytes kHardwareQuery(frames::kHardwareVersion.begin(), frames::kHardwareVersion.end());
const Bytes kFirmwareQuery(frames::kFirmwareVersion.begin(), frames::kFirmwareVersion.end());

// What came back, without find's own questions: the other end of a pair
// whose both ends are asked, or a loop-back plug, hands them back, and is
// no reader.
Bytes WithoutQueries(Bytes reply) {
    for (const Bytes& query : {kHardwareQuery, kFirmwareQuery}) {
        for (auto at = std::search(reply.begin(), reply.end(), query.begin(), query.end()); at != reply.end();
             at = std::search(reply.begin(), reply.end(), query.begin(), query.end())) {
            reply.erase(at, at + static_cast<std::ptrdiff_t>(query.size()));
        }
    }
    return reply;
}

// The ports that open, in order.
std::vector<int> PortsThatOpen() {
    std::vector<int> numbers;
    for (int number = 1; number <= kLastPort; ++number) {
        const HANDLE handle = OpenPort(PortName(number));
        if (handle == INVALID_HANDLE_VALUE) continue;
        CloseHandle(handle);
        numbers.push_back(number);
    }
    return numbers;
}

// One port under find's questions: the hardware version at each baud in
// turn, then, once answered, the firmware version.
struct Probe {
    std::unique_ptr<OwnPort> port;
    size_t baud = 0;  // an index into the bauds
    bool answered = false, done = false;
    Bytes hardware, firmware;
};

// The names of what the host stream decoder makes of bytes: frames kro knows.
std::string FrameNames(const Bytes& bytes) {
    reader::HostStreamDecoder decoder;
    std::string names;
    const auto name = [&](const reader::HostFrame& frame) {
        if (frame.kind == reader::HostFrame::Kind::kJunk) return;
        names += (names.empty() ? "" : "; ") + frame.name + (frame.kind == reader::HostFrame::Kind::kCommand ? ", " + frame.check : "");
    };
    decoder.Feed(bytes.data(), bytes.size(), name);
    decoder.Stall(name);
    return names;
}

// The registry's device map: port name to its device ("\Device\Serial0").
std::map<std::string, std::string> DeviceMap() {
    std::map<std::string, std::string> devices;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) return devices;
    for (DWORD index = 0;; ++index) {
        char device[256], port[64];
        DWORD device_size = sizeof device, port_size = sizeof port, type = 0;
        const LONG result = RegEnumValueA(key, index, device, &device_size, nullptr, &type, reinterpret_cast<BYTE*>(port), &port_size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        devices[std::string(port, strnlen(port, port_size))] = std::string(device, device_size);
    }
    RegCloseKey(key);
    return devices;
}

// SetupAPI's friendly names of the ports present ("USB Serial Port (COM3)").
std::map<std::string, std::string> FriendlyNames() {
    static const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    std::map<std::string, std::string> names;
    const HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        char port[64] = {}, friendly[256] = {};
        const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        DWORD size = sizeof port - 1, type = 0;
        const bool named = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) == ERROR_SUCCESS && type == REG_SZ;
        RegCloseKey(key);
        if (named && SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                                       sizeof friendly - 1, nullptr)) {
            names[port] = friendly;
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

}  // namespace

HANDLE OpenPort(const std::string& port, DWORD flags) {
    return CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

std::string WhyNoSession(const std::string& port) {
    const HANDLE handle = OpenPort(port);
    if (handle == INVALID_HANDLE_VALUE) return ": " + tools::PortOpenError(GetLastError());
    DCB line{};
    line.DCBlength = sizeof line;
    const bool serial = GetCommState(handle, &line);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!serial) return ": not a serial port (its settings cannot be read: " + tools::SystemErrorText(error) + ")";
    return "";
}

// Every port in step: each round sets each port's line, writes its question,
// waits the library's 200 ms once for all of them and reads each answer. A
// port without a reader costs one wait per baud, however many there are.
int KroCommands::Find(const Invocation& inv, const Printer& out) {
    if (!inv.json) std::fprintf(stderr, "looking for readers on COM1 to COM%d\n", kLastPort);
    std::vector<Probe> probes;
    std::vector<std::string> opened;
    for (const int number : PortsThatOpen()) {
        opened.push_back(PortName(number));
        Probe probe;
        probe.port = std::make_unique<OwnPort>(PortName(number));
        probe.done = !probe.port->serial();  // it opens, but is no serial port
        probes.push_back(std::move(probe));
    }
    if (opened.empty()) return out.Failure(kExitNoPort, "find: no COM port opens (COM1 to COM" + std::to_string(kLastPort) + ")");
    bool stopped = false;
    while (!stopped && std::any_of(probes.begin(), probes.end(), [](const Probe& p) { return !p.done; })) {
        // Every port is purged before any question of the round is written:
        // a purge must not take a question meant for a reader on another.
        for (Probe& probe : probes) {
            if (!probe.done) probe.port->Purge();
        }
        for (Probe& probe : probes) {
            if (probe.done) continue;
            const bool line = probe.answered || probe.port->SetLine(std::stoul(inv.bauds[probe.baud]), NOPARITY);
            if (!line || !probe.port->Write(probe.answered ? kFirmwareQuery : kHardwareQuery)) probe.done = true;
        }
        stopped = g_stop || !WaitForAnswer(kReplyWaitMs);
        for (Probe& probe : probes) {
            if (probe.done || stopped) continue;
            const Bytes reply = WithoutQueries(probe.port->Read());
            if (probe.answered) {
                probe.firmware = reply;
                probe.done = true;
            } else if (!reply.empty()) {
                probe.hardware = reply;
                probe.answered = true;
            } else if (++probe.baud == inv.bauds.size()) {
                probe.done = true;
            }
        }
    }
    int found = 0;
    std::vector<std::string> untried;
    for (const Probe& probe : probes) {
        if (!probe.done) untried.push_back(probe.port->name());
        if (!probe.done || !probe.answered) continue;
        ++found;
        const std::string& baud = inv.bauds[probe.baud];
        Json json = out.Object(kExitOk);
        json["port"] = probe.port->name();
        json["baud"] = std::stoul(baud);
        AddBytes(json, "hardware", probe.hardware);
        AddBytes(json, "firmware", probe.firmware);
        out.Success(probe.port->name() + "  " + baud + " baud  hardware: " + text::Escaped(probe.hardware) +
                        "  firmware: " + text::Escaped(probe.firmware),
                    json);
    }
    probes.clear();  // the ports closed, their settings back
    if (stopped) {
        Json details;
        details["untried"] = untried;
        return out.Failure(kExitStopped, "find: stopped by Ctrl-C; ports left untried: " + (untried.empty() ? "none" : Joined(untried)), details);
    }
    if (found > 0) return kExitOk;
    Json details;
    details["ports_opened"] = opened;
    details["bauds"] = inv.bauds;
    return out.Failure(kExitNoReply, "find: no reader answered; ports that opened: " + Joined(opened) + "; bauds tried: " + Joined(inv.bauds),
                       details);
}

int KroCommands::Ports(const Invocation&, const Printer& out) {
    const std::map<std::string, std::string> devices = DeviceMap(), friendly = FriendlyNames();
    const std::vector<int> numbers = PortsThatOpen();
    for (const int number : numbers) {
        const std::string port = PortName(number);
        const auto device = devices.find(port);
        const auto name = friendly.find(port);
        Json json = out.Object(kExitOk);
        json["port"] = port;
        json["description"] = name == friendly.end() ? "" : text::Latin1Json(name->second);
        json["device"] = device == devices.end() ? "" : text::Latin1Json(device->second);
        std::string line = port;
        if (name != friendly.end()) line += "  " + name->second;
        if (device != devices.end()) line += "  (" + device->second + ")";
        out.Success(line, json);
    }
    if (numbers.empty()) return out.Failure(kExitNoPort, "ports: no COM port opens (COM1 to COM" + std::to_string(kLastPort) + ")");
    return kExitOk;
}

int KroCommands::Send(const Invocation& inv, const Printer& out) {
    OwnPort port(inv.port);
    if (!port.opened()) return out.Failure(kExitNoPort, "send: cannot open " + inv.port + ": " + tools::PortOpenError(port.open_error()));
    const std::optional<uint8_t> parity = ParityFromText(inv.parity.c_str());
    if (!port.SetLine(std::stoul(inv.baud), parity.value_or(NOPARITY))) {
        return out.Failure(kExitNoPort, "send: cannot set " + inv.port + " to " + inv.baud + " baud, parity " + inv.parity + WhyNoSession(inv.port));
    }
    port.Purge();
    if (!port.Write(inv.data)) return out.Failure(kExitNoPort, "send: the write to " + inv.port + " failed (" + tools::SystemErrorText(GetLastError()) + ")");
    if (!WaitForAnswer(inv.wait_ms)) return out.Failure(kExitStopped, "send: stopped by Ctrl-C");
    const Bytes reply = port.Read();
    const std::string sent_name = FrameNames(inv.data), reply_name = FrameNames(reply);
    Json json = out.Object(reply.empty() ? kExitNoReply : kExitOk);
    json["sent_hex"] = text::HexString(inv.data);
    json["sent_name"] = sent_name;
    AddBytes(json, "reply", reply);
    json["reply_name"] = reply_name;
    const std::string sent = "sent: " + text::HexString(inv.data) + (sent_name.empty() ? "" : "  (" + sent_name + ")");
    if (reply.empty()) {
        if (!inv.json) std::printf("%s\n", sent.c_str());
        json.erase("result");
        return out.Failure(kExitNoReply,
                           "send: nothing came back within " + std::to_string(inv.wait_ms) + " ms: is the reader on " + inv.port + " at " +
                               inv.baud + " baud? (try kro find)",
                           json);
    }
    return out.Success(sent + "\nreceived: " + Describe(reply) + (reply_name.empty() ? "" : "  (" + reply_name + ")"), json);
}

}  // namespace kro::cli
