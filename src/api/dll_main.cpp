#include <windows.h>

#include "service/service.h"
#include "session/session_state.h"

// Keeps the library's own module handle for the keyboard hook. An unload by
// FreeLibrary (reserved null) ends a session still open, so the port and
// the port-access library are free again for the process. At process exit
// (reserved set) nothing is released: the process is going, and other
// threads may already have ended holding what a release would wait for.
// The call lock is not taken: no call can be under way while the library
// is unloaded, and a thread inside a call may itself wait for the loader
// lock held here (a PS/2 open loads the port-access library).
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) kro::Session().ModuleHandle = module;
    if (reason == DLL_PROCESS_DETACH) {
        if (reserved == nullptr) kro::CloseService();
        kro::Session().ModuleHandle = nullptr;
    }
    return TRUE;
}
