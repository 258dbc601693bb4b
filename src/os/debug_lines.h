// Every line the library writes to the debugger output. Hosts' log parsers
// match these texts verbatim, so they stay exactly as they are, spellings a
// reader may take for typos included: "message::Read Timerout..." is the
// line of a write time-out. Pure: no platform headers.
#pragma once

namespace kro::debug_lines {

// Opening a session (service/service.cpp, serial/serial_port.cpp).
constexpr char kAlreadyOpen[] = "KRO Service already open";
constexpr char kCannotOpenPort[] = "Can't open RS-232 port";
constexpr char kGetCommStateFailed[] = "GetCommState Failed";
constexpr char kSetCommStateFailed[] = "SetCommState Failed";

// Loading the port-access library (ps2/port_io.cpp).
constexpr char kLoadIoLibrary[] = "Load IO Library";
constexpr char kLoadIoLibraryFail[] = "Load IO Library fail";
constexpr char kDriverOpenFail[] = "Inp/Out driver service open fail";
constexpr char kLoadInpFunction[] = "Load Inp Function";
constexpr char kLoadInpFunctionFail[] = "Load Inp Function fail";
constexpr char kLoadOutFunction[] = "Load Out Function";
constexpr char kLoadOutFunctionFail[] = "Load Out Function fail";

// A frame's write still pending after its limit (serial/serial_port.cpp).
constexpr char kWriteTimeout[] = "message::Read Timerout...";

// The PS/2 exchange and its hook, as printf formats (ps2/ps2_protocol.cpp).
constexpr char kOutputDataFormat[] = "Output data(%d)=%X";
constexpr char kOutputCountFormat[] = "Output count=%X";
constexpr char kHookCountFormat[] = "Hook count=%d";
constexpr char kKeyDownFormat[] = "Scan code2=%X , Ascii2=%X , char=%c";

}  // namespace kro::debug_lines
