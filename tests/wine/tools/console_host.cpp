// Runs a program in a console of its own and presses Ctrl-C in it, as a
// user at the keyboard would; kro's Ctrl-C handling is seen only by a
// program that has a console. The presses come at the given times after
// the start, or, with a NAME in place of the times, each time the test sets
// the named auto-reset event: a test that waits for the program's output
// to show the state it means to interrupt presses at exactly that state,
// however slowly a loaded machine runs the program. Standard streams are
// passed on as they are. Exit code: the program's, or 99 when it did not
// start or end.
// Usage: console_host MS[,MS...]|NAME PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

namespace {

BOOL WINAPI IgnoreControl(DWORD) { return TRUE; }  // the key is meant for the program

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 3) {
        std::fprintf(stderr, "usage: console_host MS[,MS...]|NAME PROGRAM [ARGS...]\n");
        return 99;
    }
    // A name that begins with a digit would read as times.
    const HANDLE press_event = std::iswdigit(args[1][0]) ? nullptr : CreateEventW(nullptr, FALSE, FALSE, args[1]);
    std::vector<DWORD> presses;
    for (const wchar_t* at = press_event ? L"" : args[1]; *at;) {
        wchar_t* end = nullptr;
        presses.push_back(static_cast<DWORD>(std::wcstoul(at, &end, 10)));
        at = *end == L',' ? end + 1 : end;
    }
    // The command line from the program on, as it was given.
    std::wstring line = GetCommandLineW();
    for (int skip = 0; skip < 2; ++skip) {
        const bool quoted = line[0] == L'"';
        const size_t end = quoted ? line.find(L'"', 1) + 1 : line.find(L' ');
        line = line.substr(line.find_first_not_of(L' ', end));
    }
    LocalFree(args);

    // Taken before the new console: Wine gives a process started without
    // handles of its own (from a shell, output to a file) the console's.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE), output = GetStdHandle(STD_OUTPUT_HANDLE),
                 error = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "console_host: no console (error %lu)\n", GetLastError());
        return 99;
    }
    SetConsoleCtrlHandler(IgnoreControl, TRUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "console_host: cannot start the program (error %lu)\n", GetLastError());
        return 99;
    }
    const HANDLE press_waits[] = {process.hProcess, press_event};
    while (press_event && WaitForMultipleObjects(2, press_waits, FALSE, 120000) == WAIT_OBJECT_0 + 1) {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    DWORD waited = 0;
    for (const DWORD at : presses) {
        if (at > waited && WaitForSingleObject(process.hProcess, at - waited) == WAIT_OBJECT_0) break;
        waited = at;
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    DWORD code = 99;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (press_event) CloseHandle(press_event);
    return static_cast<int>(code);
}
