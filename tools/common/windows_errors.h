// The words kro, kro-sim and kro-spy use for what Windows reports.
#pragma once

#include <windows.h>

#include <string>

namespace kro::tools {

// The exit code of a tool whose port cannot be opened.
constexpr int kExitNoPort = 3;

// The system's text for an error code, without its line end.
std::string WindowsErrorText(DWORD error);

// Why a port did not open, from CreateFile's error: "no such port (...)",
// "in use by another program (access denied) (...)" or "the port does not
// open (...)", the system's text in the brackets.
std::string PortOpenError(DWORD error);

}  // namespace kro::tools
