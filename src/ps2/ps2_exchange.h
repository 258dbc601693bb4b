// One data block to or from a reader on the PS/2 keyboard line (KROPS2Data).
// Bytes go out through the port-access library's Out32 to port 0x60; the
// reader's answer comes back as keystrokes that KeyCaptureHook records while
// the calling thread pumps its messages.
#pragma once

#include <cstdint>

#include "session/session_state.h"

namespace kro {

// op '<' sends (data, *length); any other op receives into data and sets
// *length. KRO_OK, KRO_FAIL, or KRO_TIMEOUT when the answer did not end in
// time. The hook is installed from module for the exchange only.
int ExchangeBlock(Ps2LineState& line, LibraryModule module, int op, uint8_t* data, uint32_t* length);

// The PS/2 part of ending a session: the port-access library released, the
// hook removed.
void ClosePs2Line(Ps2LineState& line);

}  // namespace kro
