// OpenKROService and CloseKROService: the one process-wide session.
#include "KROLib.h"
#include "os/platform.h"
#include "ps2/port_io.h"
#include "serial/serial_port.h"
#include "session/session_state.h"

using kro::Session;

// Returns 0 for success and also when a session is already open, in which case the arguments go
// unread; 1 means the transport failed to open.
extern "C" int __stdcall OpenKROService(int mode, const char* port, const char* baud, const char* parity) {
    kro::SessionState& session = Session();
    if (session.SessionOpen) {
        kro::DebugLine("KRO Service already open");
        return 0;
    }
    session.SessionOpen = 1;

    const bool opened = mode == KRO_MODE_SERIAL ? kro::OpenSerialPort(port, baud, parity) : kro::LoadPortLibrary();
    if (!opened) {
        session.SessionOpen = 0;
        return 1;
    }
    return 0;
}

namespace kro {

// Each handle is reset once released, so a repeated call skips it instead of releasing it twice.
void EndSession() {
    SessionState& session = Session();
    if (session.PortHandle != INVALID_HANDLE_VALUE) {
        os::Platform().CloseHandle(session.PortHandle);
        session.PortHandle = INVALID_HANDLE_VALUE;
    }
    ReleasePortLibrary();
    if (session.HookHandle != nullptr) {
        UnhookWindowsHookEx(session.HookHandle);
        session.HookHandle = nullptr;
    }
    session.SessionOpen = 0;
}

}  // namespace kro

// Reports 0 even when no session was open, so callers cannot tell the two cases apart.
extern "C" int __stdcall CloseKROService(void) {
    kro::EndSession();
    return 0;
}
