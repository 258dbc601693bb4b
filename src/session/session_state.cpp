#include "session/session_state.h"

namespace kro {
namespace {

// At namespace scope, not a function-local static: its construction at load
// needs no guard, and the DLL links no guard lock.
SessionState g_session;

}  // namespace

SessionState& Session() { return g_session; }

bool SessionIsOpen() { return Session().SessionOpen != 0; }

}  // namespace kro
