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

    std::string command = "/bin/sh -c \"stty -a -F '" + unix_path + "' > '" + unix_out + "' 2>&1\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA("Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    std::ifstream in(temp_file);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    DeleteFileA(temp_file);
    HeapFree(GetProcessHeap(), 0, unix_out);

    const std::string out = text.str();
    unsigned long speed = 0;
    if (std::sscanf(out.c_str(), "speed %lu baud", &speed) == 1) {
        settings.ok = true;
        settings.speed = speed;
        settings.parodd = out.find(" parodd") != std::string::npos;
    }
    return settings;
}

}  // namespace kro::test
