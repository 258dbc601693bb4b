// kro-spy's events as text and as capture records. Pure.
#pragma once

#include <cstdint>
#include <string>

#include "kro-spy/line_analyser.h"

namespace kro::spy {

// Printable ASCII as it is, every other byte as \xNN: what any text field
// of any output holds, whatever bytes went over the line.
std::string Printable(const std::string& text);

// "[    1.234] host    1B 42 02 00 00 5F 0D  status get, check ok", in the
// style of kro-sim --trace; no line end.
std::string HumanLine(const SpyEvent& event);

// One JSON object, pure ASCII, no line end: t_ms, dir, kind, hex, name and
// late; for a command also check; for answers and missing answers request,
// request_name and delay_ms; for an image bytes and lines; for a request
// sent while an earlier one was unanswered overlap, earlier_request and
// earlier_request_name; for bytes that may answer either of two requests
// ambiguous, other_request and other_request_name; for the rest of a long
// run of bytes continued.
std::string JsonLine(const SpyEvent& event);

// pcapng: the file header (section and interface blocks, link type USER0)
// and one enhanced packet block per event. A packet's bytes are:
//   direction (0 host to reader, 1 reader to host), kind (KindName's
//   order, from 0), flags (1 late, 2 check byte wrong, 4 overlap, 8
//   ambiguous, 16 continued), delay in tenths of a millisecond (4 bytes,
//   big-endian), the request's length (2 bytes, big-endian) and bytes, the
//   name's length (2 bytes) and text, with flag 4 or 8 the earlier
//   request's length (2 bytes) and bytes, then the bytes that went over the
//   line.
// unix_us: the packet's time in microseconds since 1970.
std::string PcapHeader();
std::string PcapPacket(const SpyEvent& event, uint64_t unix_us);

constexpr uint16_t kPcapLinkType = 147;  // LINKTYPE_USER0

}  // namespace kro::spy
