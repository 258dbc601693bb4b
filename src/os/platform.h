// The platform calls the library makes, behind one table. Production code
// always calls through Platform(); tests swap single entries to reach paths
// a real port cannot show (a refused SetCommState, an I/O left pending, the
// tick counter about to wrap).
#pragma once

#include <windows.h>

namespace kro::os {

struct PlatformCalls {
    HANDLE(WINAPI* CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* CloseHandle)(HANDLE);
    BOOL(WINAPI* SetupComm)(HANDLE, DWORD, DWORD);
    BOOL(WINAPI* SetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI* GetCommState)(HANDLE, LPDCB);
    BOOL(WINAPI* SetCommState)(HANDLE, LPDCB);
    BOOL(WINAPI* PurgeComm)(HANDLE, DWORD);
    BOOL(WINAPI* ClearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
    BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    BOOL(WINAPI* CancelIo)(HANDLE);
    DWORD(WINAPI* GetLastError)();
    VOID(WINAPI* SetLastError)(DWORD);
    BOOL(WINAPI* FlushFileBuffers)(HANDLE);
    DWORD(WINAPI* GetTickCount)();
    VOID(WINAPI* Sleep)(DWORD);
    VOID(WINAPI* OutputDebugStringA)(LPCSTR);
    DWORD(WINAPI* GetFileType)(HANDLE);
    BOOL(WINAPI* GetFileSizeEx)(HANDLE, PLARGE_INTEGER);
};

// The table in force. Starts out holding the real Windows functions.
PlatformCalls& Platform();

// The real functions, for tests that replace one entry and forward the rest.
const PlatformCalls& RealPlatform();

}  // namespace kro::os

namespace kro {

// Writes one line to the debugger output, exactly as given (os/debug_lines.h).
void DebugLine(const char* text);

}  // namespace kro
