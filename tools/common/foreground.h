// Windows only (the rest of common/ is pure): a window of the calling
// thread brought to the foreground with the keyboard focus, as a PS/2
// exchange needs to see the reader's keystrokes.
#pragma once

#include <windows.h>

namespace kro::tools {

// Dispatches every message waiting for the calling thread.
inline void DispatchPendingMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Shows hwnd and tries for up to a second, as the window manager may take
// its time, dispatching the thread's messages between tries. False if the
// window did not get both.
inline bool BringToForeground(HWND hwnd) {
    if (hwnd == nullptr) return false;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    for (int attempt = 0; attempt < 100; ++attempt) {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        DispatchPendingMessages();
        if (GetForegroundWindow() == hwnd && GetFocus() == hwnd) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace kro::tools
