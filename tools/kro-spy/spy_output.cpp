#include "kro-spy/spy_output.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/text_codec.h"

namespace kro::spy {
namespace {

// Milliseconds to a tenth, as they are printed and stored.
double Tenths(double ms) { return std::round(ms * 10.0) / 10.0; }

std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", Tenths(ms));
    return text;
}

void Put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

void PutLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutLe16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// A pcapng block: type, total length, body padded to 4 bytes, total length.
std::string Block(uint32_t type, const std::string& body) {
    std::string padded = body;
    padded.append((4 - padded.size() % 4) % 4, '\0');
    const uint32_t total = static_cast<uint32_t>(padded.size() + 12);
    std::string block;
    PutLe32(block, type);
    PutLe32(block, total);
    block += padded;
    PutLe32(block, total);
    return block;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

std::string HumanLine(const SpyEvent& event) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] %-7s ", event.t_ms / 1000.0, DirName(event.dir));
    std::string line = stamp;
    if (!event.bytes.empty()) line += text::HexString(event.bytes) + "  ";
    line += event.name;
    switch (event.kind) {
    case SpyEvent::Kind::kCommand:
        line += ", " + event.check;
        break;
    case SpyEvent::Kind::kAnswer:
        line += "  answer to " + event.request_name + " after " + Ms(event.delay_ms);
        if (event.late) line += ", LATE: past the library's 200 ms window, read as the next command's reply";
        break;
    case SpyEvent::Kind::kNoAnswer:
        line = stamp + std::string("no answer to ") + event.request_name + event.name.substr(std::string("no answer").size());
        break;
    case SpyEvent::Kind::kUnsolicited:
        line += "  sent by the reader on its own";
        break;
    default:
        break;
    }
    return line;
}

std::string JsonLine(const SpyEvent& event) {
    nlohmann::ordered_json json;
    json["t_ms"] = Tenths(event.t_ms);
    json["dir"] = DirName(event.dir);
    json["kind"] = KindName(event.kind);
    json["hex"] = text::HexString(event.bytes);
    json["name"] = event.name;
    if (event.kind == SpyEvent::Kind::kCommand) json["check"] = event.check;
    if (event.has_request) {
        json["request"] = text::HexString(event.request);
        json["request_name"] = event.request_name;
        json["delay_ms"] = Tenths(event.delay_ms);
    }
    if (event.kind == SpyEvent::Kind::kImage) {
        json["bytes"] = event.image_bytes;
        json["lines"] = event.image_lines;
    }
    json["late"] = event.late;
    return json.dump();
}

std::string PcapHeader() {
    std::string section;
    PutLe32(section, 0x1A2B3C4D);  // byte-order magic
    PutLe16(section, 1);           // version 1.0
    PutLe16(section, 0);
    section.append(8, '\xFF');     // section length: not given
    std::string interface;
    PutLe16(interface, kPcapLinkType);
    PutLe16(interface, 0);
    PutLe32(interface, 0);  // no snapshot limit
    return Block(0x0A0D0D0A, section) + Block(0x00000001, interface);
}

std::string PcapPacket(const SpyEvent& event, uint64_t unix_us) {
    std::string data;
    data += static_cast<char>(event.dir == Dir::kHost ? 0 : 1);
    data += static_cast<char>(event.kind);
    data += static_cast<char>((event.late ? 1 : 0) | (event.check_ok ? 0 : 2));
    const uint32_t tenths = static_cast<uint32_t>(std::lround(std::max(0.0, event.delay_ms) * 10.0));
    Put16(data, static_cast<uint16_t>(tenths >> 16));
    Put16(data, static_cast<uint16_t>(tenths & 0xFFFF));
    const std::string request = Text(event.request).substr(0, 0xFFFF);
    Put16(data, static_cast<uint16_t>(request.size()));
    data += request;
    const std::string name = event.name.substr(0, 0xFFFF);
    Put16(data, static_cast<uint16_t>(name.size()));
    data += name;
    data += Text(event.bytes);
    std::string body;
    PutLe32(body, 0);  // interface 0
    PutLe32(body, static_cast<uint32_t>(unix_us >> 32));
    PutLe32(body, static_cast<uint32_t>(unix_us & 0xFFFFFFFF));
    PutLe32(body, static_cast<uint32_t>(data.size()));
    PutLe32(body, static_cast<uint32_t>(data.size()));
    body += data;
    return Block(0x00000006, body);
}

}  // namespace kro::spy
