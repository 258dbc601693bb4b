/*
 * Backs the tools' system calls with Win32 ones, an OutputFile keeping its HANDLE as an integer in
 * handle_. The calls that can fail leave the reason in GetLastError(), to be fetched before
 * another call replaces it. Create() must have succeeded before Write() or CutTo().
 */
#include "common/system.h"

#include <windows.h>

namespace kro::tools {

SystemError LastSystemError() { return GetLastError(); }

std::string SystemErrorText(SystemError error) {
    char text[512] = {};
    // IGNORE_INSERTS keeps placeholders such as %1 as text, as no arguments are passed for them.
    // The size returned is 0 when the system has no text, which leads to the numbered message
    // below.
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                      sizeof text, nullptr);
    std::string message(text, size);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

std::string PortOpenError(SystemError error) {
    const char* what = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such port"
                       : error == ERROR_ACCESS_DENIED                                 ? "in use by another program (access denied)"
                                                                                       : "the port does not open";
    return std::string(what) + " (" + SystemErrorText(error) + ")";
}

double MonotonicMs() {
    // The frequency is fixed while the system runs, so it is asked for once.
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // At 10,000,000 counts a second, 25,000 counts give 2.5 ms.
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
    // Without the flag the move fails when `to` exists. Copying is not allowed for, so a move to
    // another volume fails too.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void LetBrokenPipesFail() {}  // they do on Windows

void RaiseRelayPriority() {
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    // This raises the calling thread only, within the class set for the whole process: the relay's
    // own thread has to make the call.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

void LowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

OutputFile::~OutputFile() {
    // -1 is also the value of INVALID_HANDLE_VALUE.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool OutputFile::Create(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

bool OutputFile::Write(const char* bytes, size_t size) {
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool OutputFile::CutTo(uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // SetEndOfFile() cuts at the file pointer, so the seek comes first, and a failed seek leaves
    // the length as it was.
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace kro::tools
