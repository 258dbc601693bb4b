/*
 * Opens and ends the process-wide session, handing each transport its own part of the state; the
 * open flag is raised before the transport is tried and lowered if that fails, so a later open can
 * try again.
 */
#include "service/service.h"

#include "KROLib.h"
#include "os/debug_lines.h"
#include "os/platform.h"
#include "ps2/port_io.h"
#include "ps2/ps2_exchange.h"
#include "serial/serial_port.h"
#include "session/session_state.h"

namespace kro {

bool OpenService(int mode, const char* port, const char* baud, const char* parity) {
    SessionState& session = Session();
    if (session.SessionOpen) {
        DebugLine(debug_lines::kAlreadyOpen);
        return true;
    }
    session.SessionOpen = 1;

    const bool opened =
        mode == KRO_MODE_SERIAL ? OpenSerialPort(session.Serial, port, baud, parity) : LoadPortLibrary(session.Ps2);
    if (!opened) session.SessionOpen = 0;
    return opened;
}

void CloseService() {
    SessionState& session = Session();
    // The session does not record its mode, so both transports are closed.
    CloseSerialPort(session.Serial);
    ClosePs2Line(session.Ps2);
    session.SessionOpen = 0;
}

}  // namespace kro
