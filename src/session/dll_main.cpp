#include <windows.h>

#include "session/session_state.h"

// Keeps the library's own module handle for the keyboard hook. Nothing else
// happens at load; a session still open at unload is simply dropped.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) kro::Session().ModuleHandle = module;
    if (reason == DLL_PROCESS_DETACH) kro::Session().ModuleHandle = nullptr;
    return TRUE;
}
