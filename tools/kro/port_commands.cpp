// Runners that open the ports themselves: find, ports and send. They speak
// the reader's protocol the way the library does (a frame out, the fixed
// 200 ms wait, then whatever came back), without a library session, so that
// find can ask every port at once.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/frame_table.h"
#include "common/port_words.h"
#include "common/system.h"
#include "kro/kro_host.h"
#include "reader/host_stream.h"
#include "serial/line_settings.h"

namespace kro::cli {
namespace {

constexpr uint32_t kReplyWaitMs = 200;  // the library's fixed wait for an answer
constexpr uint8_t kNoParity = 0;

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// Waits as the library does for an answer; false when Ctrl-C came first.
bool WaitForAnswer(uint32_t ms) { return !WaitForStop(ms); }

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

}  // namespace

// Every port in step: each round sets each port's line, writes its question,
// waits the library's 200 ms once for all of them and reads each answer. A
// port without a reader costs one wait per baud, however many there are.
int KroCommands::Find(const Invocation& inv, const Printer& out) {
    if (!inv.json) std::fprintf(stderr, "looking for readers on %s\n", KRO_PORTS_LOOKED_AT);
    std::vector<Probe> probes;
    std::vector<std::string> opened;
    for (const PortEntry& entry : ListPorts()) {
        opened.push_back(entry.port);
        Probe probe;
        probe.port = std::make_unique<OwnPort>(entry.port);
        probe.done = !probe.port->serial();  // it opens, but is no serial port
        probes.push_back(std::move(probe));
    }
    if (opened.empty()) return out.Failure(kExitNoPort, "find: no " KRO_PORT_KIND " port opens (" KRO_PORTS_LOOKED_AT ")");
    bool stopped = false;
    while (!stopped && std::any_of(probes.begin(), probes.end(), [](const Probe& p) { return !p.done; })) {
        // Every port is purged before any question of the round is written:
        // a purge must not take a question meant for a reader on another.
        for (Probe& probe : probes) {
            if (!probe.done) probe.port->Purge();
        }
        for (Probe& probe : probes) {
            if (probe.done) continue;
            const bool line = probe.answered || probe.port->SetLine(std::stoul(inv.bauds[probe.baud]), kNoParity);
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
    const std::vector<PortEntry> ports = ListPorts();
    for (const PortEntry& entry : ports) {
        Json json = out.Object(kExitOk);
        json["port"] = entry.port;
        json["description"] = text::Latin1Json(entry.description);
        json["device"] = text::Latin1Json(entry.device);
        std::string line = entry.port;
        if (!entry.description.empty()) line += "  " + entry.description;
        if (!entry.device.empty()) line += "  (" + entry.device + ")";
        // USB ports (POSIX's listing says which): vendor:product and serial number.
        if (!entry.usb_id.empty()) {
            json["usb_id"] = entry.usb_id;
            json["serial_number"] = text::Latin1Json(entry.serial);
            line += "  [USB " + entry.usb_id + (entry.serial.empty() ? "" : " serial " + entry.serial) + "]";
        }
        out.Success(line, json);
    }
    if (ports.empty()) return out.Failure(kExitNoPort, "ports: no " KRO_PORT_KIND " port opens (" KRO_PORTS_LOOKED_AT ")");
    return kExitOk;
}

int KroCommands::Send(const Invocation& inv, const Printer& out) {
    OwnPort port(inv.port);
    if (!port.opened()) return out.Failure(kExitNoPort, "send: cannot open " + inv.port + ": " + tools::PortOpenError(port.open_error()));
    const std::optional<uint8_t> parity = ParityFromText(inv.parity.c_str());
    if (!port.SetLine(std::stoul(inv.baud), parity.value_or(kNoParity))) {
        return out.Failure(kExitNoPort, "send: cannot set " + inv.port + " to " + inv.baud + " baud, parity " + inv.parity + WhyNoSession(inv.port));
    }
    port.Purge();
    if (!port.Write(inv.data)) return out.Failure(kExitNoPort, "send: the write to " + inv.port + " failed (" + tools::SystemErrorText(tools::LastSystemError()) + ")");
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
