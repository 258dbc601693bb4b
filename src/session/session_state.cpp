#include "session/session_state.h"

#include "os/platform.h"

namespace kro {
namespace {

// At namespace scope, not a function-local static: its construction at load
// needs no guard, and the DLL links no guard lock.
SessionState g_session;

}  // namespace

SessionState& Session() { return g_session; }

bool SessionIsOpen() { return Session().SessionOpen != 0; }

void DebugLine(const char* text) { os::Platform().OutputDebugStringA(text); }

}  // namespace kro
