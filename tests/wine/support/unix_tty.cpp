/*
 * Asks stty in a Unix shell, started from the Wine process, for a tty's settings and parses its
 * text. The answer comes back through a temporary file known by both its Windows and its Unix
 * name. Any failure on the way leaves ok false.
 */
#include "unix_tty.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kro::test {

TtySettings ReadTty(const std::string& unix_path) {
    TtySettings settings;
    char temp_dir[MAX_PATH];
    GetTempPathA(sizeof temp_dir, temp_dir);
    char temp_file[MAX_PATH];
    GetTempFileNameA(temp_dir, "tty", 0, temp_file);
    char* unix_out = nullptr;
    {
        // wine_get_unix_file_name turns the Windows temp name into a Unix one.
        using ToUnix = char*(__cdecl*)(const wchar_t*);
        auto to_unix = reinterpret_cast<ToUnix>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        wchar_t wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, temp_file, -1, wide, MAX_PATH);
        if (to_unix) unix_out = to_unix(wide);
    }
    if (unix_out == nullptr) return settings;

    const std::string out_path = unix_out;
    // stderr goes to the file too, so a failing stty also ends the polling early; its message then
    // does not parse.
    std::string command = "/bin/sh -c \"stty -a -F '" + unix_path + "' > '" + out_path + ".part' 2>&1; mv '" +
                          out_path + ".part' '" + out_path + "'\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA("Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // Wine does not make a Unix child's handle wait for its exit: poll the
    // output file, which appears whole (moved into place) once stty is done.
    std::string out;
    // The temporary file exists but is empty until the move, so empty means not done yet; 500
    // tries of 10 ms give up after about 5 s.
    for (int attempt = 0; attempt < 500 && out.empty(); ++attempt) {
        Sleep(10);
        std::ifstream in(temp_file);
        std::stringstream text;
        text << in.rdbuf();
        out = text.str();
    }
    DeleteFileA(temp_file);
    // Wine allocates the returned name on the process heap.
    HeapFree(GetProcessHeap(), 0, unix_out);

    unsigned long speed = 0;
    if (std::sscanf(out.c_str(), "speed %lu baud", &speed) == 1) {
        settings.ok = true;
        settings.speed = speed;
        // The leading space matters: stty prints "-parodd" when the flag is off, which " parodd"
        // does not match.
        settings.parodd = out.find(" parodd") != std::string::npos;
    }
    return settings;
}

}  // namespace kro::test
