#include "session/session_state.h"

#include "os/platform.h"

namespace kro {

SessionState& Session() {
    static SessionState state;
    return state;
}

bool SessionIsOpen() { return Session().SessionOpen != 0; }

void DebugLine(const char* text) { os::Platform().OutputDebugStringA(text); }

}  // namespace kro
