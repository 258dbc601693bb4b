// The one process-wide session: opened in the mode asked for, ended by each
// transport's own close.
#pragma once

namespace kro {

// Mode 50 (KRO_MODE_SERIAL) opens the serial port with the three texts; any
// other mode loads the port-access library and leaves the texts unread. A
// session already open is kept as it is, its arguments ignored, with its
// debugger line. False when the open failed; no session is open then.
bool OpenService(int mode, const char* port, const char* baud, const char* parity);

// Ends the session from any state: the port closed, the port-access library
// released, the hook removed.
void CloseService();

}  // namespace kro
