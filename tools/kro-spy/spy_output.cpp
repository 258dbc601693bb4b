/*
 * Turns one decoded line event at a time into a line for people, a JSON object or a pcapng record.
 * The public functions keep no state and do no I/O: each builds a string and returns it for the
 * caller to write. Names and check texts go through Printable first, while bytes from the line
 * appear as hex in the two text forms and raw in a packet. A capture needs PcapHeader's blocks
 * before the first PcapPacket, because each packet refers to the interface that the header
 * declares.
 */
#include "kro-spy/spy_output.h"

#include <cmath>
#include <cstdio>

#include "common/json_bytes.h"
#include "common/text_codec.h"

namespace kro::spy {
namespace {

// Milliseconds to a tenth, as they are printed and stored.
double Tenths(double ms) { return std::round(ms * 10.0) / 10.0; }

// Rounds through Tenths before printing so that this text and the JSON delay agree: 12.25 becomes
// 12.3 in both, since std::round takes halves away from zero.
std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", Tenths(ms));
    return text;
}

// High byte first, 0x1234 as 12 34. The fields inside a packet's data use this order; the pcapng
// framing around them uses the PutLe functions.
void Put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

// Low byte first. The byte-order magic is written through this too, as 4D 3C 2B 1A, which declares
// the section little-endian, so each framing field has to follow suit.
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
    // The outer % 4 turns a padding of 4 into 0: a body of 21 bytes gets 3 zeros, one of 24 gets
    // none. The 12 added below are the type and the two copies of the length, so both examples
    // give a total of 36.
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

// Relies on the order of the enumerators: a kind declared at or after kLinkLost is printed without
// direction, bytes or flags.
bool SpysOwn(SpyEvent::Kind kind) { return kind >= SpyEvent::Kind::kLinkLost; }

// Empty when no flag is set. Overlap and ambiguity share other_request_name, so an event with both
// flags names the same request twice.
std::string Flagged(const SpyEvent& event) {
    std::string text;
    if (event.overlap) text += ", sent while " + Printable(event.other_request_name) + " was unanswered";
    if (event.ambiguous) text += ", may answer the earlier " + Printable(event.other_request_name) + " as well";
    if (event.continued) text += " (continued)";
    return text;
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0x80 would be negative and %02X would print it as
        // FFFFFF80, too long for the escape.
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    return out;
}

namespace {

}  // namespace

std::string HumanLine(const SpyEvent& event) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] %-7s ", event.t_ms / 1000.0, DirName(event.dir));
    const std::string name = Printable(event.name), request_name = Printable(event.request_name);
    if (SpysOwn(event.kind)) {
        std::snprintf(stamp, sizeof stamp, "[%9.3f] ", event.t_ms / 1000.0);
        return stamp + name;
    }
    std::string line = stamp;
    if (!event.bytes.empty()) line += text::HexString(event.bytes) + "  ";
    line += name;
    switch (event.kind) {
    case SpyEvent::Kind::kCommand:
        line += ", " + Printable(event.check);
        break;
    case SpyEvent::Kind::kAnswer:
        line += "  answer to " + request_name + " after " + Ms(event.delay_ms);
        if (event.late) line += ", LATE: past the library's 200 ms window, read as the next command's reply";
        break;
    case SpyEvent::Kind::kNoAnswer:
        // Starts again from the stamp, dropping what was built so far, and puts the request's name
        // after "no answer". The first 9 characters of the name are cut by length, not by content;
        // std::min keeps substr from throwing when the name is shorter.
        line = stamp + std::string("no answer to ") + request_name + name.substr(std::min(name.size(), std::string("no answer").size()));
        break;
    case SpyEvent::Kind::kUnsolicited:
        line += "  sent by the reader on its own";
        break;
    default:
        break;
    }
    return line + Flagged(event);
}

std::string JsonLine(const SpyEvent& event) {
    text::Json json;
    json["t_ms"] = Tenths(event.t_ms);
    json["dir"] = DirName(event.dir);
    json["kind"] = KindName(event.kind);
    json["hex"] = text::HexString(event.bytes);
    json["name"] = Printable(event.name);
    if (event.kind == SpyEvent::Kind::kCommand) json["check"] = Printable(event.check);
    // Decided by has_request and not by the kind, so the three request keys appear together or not
    // at all.
    if (event.has_request) {
        json["request"] = text::HexString(event.request);
        json["request_name"] = Printable(event.request_name);
        json["delay_ms"] = Tenths(event.delay_ms);
    }
    if (event.overlap) {
        json["overlap"] = true;
        json["earlier_request"] = text::HexString(event.other_request);
        json["earlier_request_name"] = Printable(event.other_request_name);
    }
    if (event.ambiguous) {
        json["ambiguous"] = true;
        json["other_request"] = text::HexString(event.other_request);
        json["other_request_name"] = Printable(event.other_request_name);
    }
    if (event.continued) json["continued"] = true;
    if (event.kind == SpyEvent::Kind::kImage) {
        json["bytes"] = event.image_bytes;
        json["lines"] = event.image_lines;
    }
    json["late"] = event.late;
    return text::JsonLine(json);
}

std::string PcapHeader() {
    std::string section;
    PutLe32(section, 0x1A2B3C4D);  // byte-order magic
    PutLe16(section, 1);           // version 1.0
    PutLe16(section, 0);
    // All ones is -1 in the 64-bit field, which lets packets be appended without going back to
    // patch the header.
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
    // The enumerator's number goes into the file, so reordering Kind changes how existing captures
    // read.
    data += static_cast<char>(event.kind);
    const bool other = event.overlap || event.ambiguous;
    // Bit 2 is inverted, set when check_ok is false. A late, continued event with a good check
    // gives 1 + 16 = 17.
    data += static_cast<char>((event.late ? 1 : 0) | (event.check_ok ? 0 : 2) | (event.overlap ? 4 : 0) | (event.ambiguous ? 8 : 0) |
                              (event.continued ? 16 : 0));
    // A negative delay becomes 0 instead of wrapping to a huge unsigned number. 12.34 ms gives
    // 123, stored as 00 00 00 7B.
    const uint32_t tenths = static_cast<uint32_t>(std::lround(std::max(0.0, event.delay_ms) * 10.0));
    Put16(data, static_cast<uint16_t>(tenths >> 16));
    Put16(data, static_cast<uint16_t>(tenths & 0xFFFF));
    // Cut before its size is taken, so the 2-byte length always matches the bytes that follow.
    const std::string request = Text(event.request).substr(0, 0xFFFF);
    Put16(data, static_cast<uint16_t>(request.size()));
    data += request;
    const std::string name = Printable(event.name).substr(0, 0xFFFF);
    Put16(data, static_cast<uint16_t>(name.size()));
    data += name;
    if (other) {
        const std::string other_request = Text(event.other_request).substr(0, 0xFFFF);
        Put16(data, static_cast<uint16_t>(other_request.size()));
        data += other_request;
    }
    // These bytes have no length field of their own: they run to the end of the captured length,
    // which is why they come last.
    data += Text(event.bytes);
    std::string body;
    PutLe32(body, 0);  // interface 0
    PutLe32(body, static_cast<uint32_t>(unix_us >> 32));
    PutLe32(body, static_cast<uint32_t>(unix_us & 0xFFFFFFFF));
    // Captured and original length are equal as nothing is cut. Both leave out the padding that
    // Block adds, so a reader can tell it from data.
    PutLe32(body, static_cast<uint32_t>(data.size()));
    PutLe32(body, static_cast<uint32_t>(data.size()));
    body += data;
    return Block(0x00000006, body);
}

}  // namespace kro::spy
