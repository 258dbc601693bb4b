// Loading and releasing the outside port-access library for PS/2 sessions.
// Works on the session's PS/2 line state.
#pragma once

#include "session/session_state.h"

namespace kro {

// Loads the port-access library ("inpout32.dll", "inpoutx64.dll" in a 64-bit
// process), checks its driver and resolves its entry points into line,
// writing a debugger line per step. On failure releases the library, clears
// the fields and returns false.
bool LoadPortLibrary(Ps2LineState& line);

// Releases the port-access library if loaded and clears its entry points.
void ReleasePortLibrary(Ps2LineState& line);

}  // namespace kro
