#include "common/windows_errors.h"

namespace kro::tools {

std::string WindowsErrorText(DWORD error) {
    char text[512] = {};
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                      sizeof text, nullptr);
    std::string message(text, size);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

std::string PortOpenError(DWORD error) {
    const char* what = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such port"
                       : error == ERROR_ACCESS_DENIED                                 ? "in use by another program (access denied)"
                                                                                       : "the port does not open";
    return std::string(what) + " (" + WindowsErrorText(error) + ")";
}

}  // namespace kro::tools
