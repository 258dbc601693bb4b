// The Windows calls under the Win32 backend of the platform seam
// (os/platform.h), behind a table of their own: the backend always calls
// through Win32(), and tests swap single entries to reach what no real port
// shows (I/O left pending, a refused SetCommState, the tick counter about to
// wrap) and to see the exact arguments the driver gets. The PS/2 transport,
// which exists only on Windows, calls its clock and debugger output here too.
#pragma once

#include <windows.h>

namespace kro::os {

struct Win32Calls {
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
    DWORD(WINAPI* WaitForSingleObject)(HANDLE, DWORD);
};

// The table in force. Starts out holding the real Windows functions.
Win32Calls& Win32();

// The real functions, for tests that replace one entry and forward the rest.
const Win32Calls& RealWin32();

}  // namespace kro::os
