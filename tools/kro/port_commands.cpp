// Runners that look at the ports themselves: find.
#include <string>

#include "kro/kro_host.h"

namespace kro::cli {
namespace {

// Opens a port by its device path, as the library does, to look at it.
HANDLE OpenPortToProbe(const std::string& port) {
    return CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

constexpr int kLastPort = 256;

}  // namespace

// Why a port gave no session, found by opening it the way the library does.
std::string WhyNoSession(const std::string& port) {
    const HANDLE handle = OpenPortToProbe(port);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const std::string what = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such port"
                                 : error == ERROR_ACCESS_DENIED                                 ? "in use by another program (access denied)"
                                                                                                 : "the port does not open";
        return ": " + what + " (" + WindowsErrorText(error) + ")";
    }
    DCB line{};
    line.DCBlength = sizeof line;
    const bool serial = GetCommState(handle, &line);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!serial) return ": not a serial port (its settings cannot be read: " + WindowsErrorText(error) + ")";
    return "";
}

int KroCommands::Find(const Invocation& inv, const Printer& out) {
    if (!inv.json) std::fprintf(stderr, "looking for readers on COM1 to COM%d\n", kLastPort);
    int found = 0;
    for (int number = 1; number <= kLastPort && !g_stop; ++number) {
        const std::string port = "COM" + std::to_string(number);
        // A port that does not open costs one call, not an exchange per baud.
        const HANDLE probe = OpenPortToProbe(port);
        if (probe == INVALID_HANDLE_VALUE) continue;
        CloseHandle(probe);
        for (const std::string& baud : inv.bauds) {
            if (g_stop || OpenKROService(KRO_MODE_SERIAL, port.c_str(), baud.c_str(), "None") != KRO_OK) continue;
            Bytes hardware, firmware;
            const bool answered = ReadVersion(KROHWVer, hardware);
            if (answered) ReadVersion(KROFWVer, firmware);
            CloseKROService();
            if (!answered) continue;
            ++found;
            Json json = out.Object(0);
            json["port"] = port;
            json["baud"] = std::stoul(baud);
            AddBytes(json, "hardware", hardware);
            AddBytes(json, "firmware", firmware);
            out.Success(port + "  " + baud + " baud  hardware: " + text::Escaped(hardware) + "  firmware: " + text::Escaped(firmware), json);
            break;
        }
    }
    if (found == 0) return out.Failure(1, "find: no reader answered on COM1 to COM" + std::to_string(kLastPort));
    return 0;
}

}  // namespace kro::cli
