// The keyboard hook that catches the reader's typed answer during a PS/2
// exchange, and the per-process mark of an exchange under way.
#pragma once

#include <windows.h>

#include "session/session_state.h"

namespace kro {

// Installed for every thread of the desktop while KROPS2Data waits. In the
// process running an exchange, decodes each key-down into the session's
// CaptureBuffer and writes its debugger line; everywhere it swallows the
// keystroke. In any other process (or with no exchange under way) it
// records nothing and writes nothing, so what other applications' users
// type never reaches the debugger output.
LRESULT CALLBACK KeyCaptureHook(int code, WPARAM wParam, LPARAM lParam);

// Marks an exchange under way on line. Returns false, marking nothing, when
// one already is (a call from a window procedure that the wait dispatched).
bool BeginExchange(Ps2LineState& line);
void EndExchange(Ps2LineState& line);

// Removes the hook if one is installed.
void RemoveHook(Ps2LineState& line);

}  // namespace kro
