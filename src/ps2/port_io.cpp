#include "ps2/port_io.h"

#include "os/debug_lines.h"
#include "os/platform.h"
#include "os/win32_calls.h"

namespace kro {
namespace {

// GetProcAddress hands back a generic pointer; each entry has its own type.
template <typename Fn>
Fn Resolve(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The port-access library of the process's width: both have the same entry points.
#ifdef _WIN64
constexpr char kPortLibraryName[] = "inpoutx64.dll";
#else
constexpr char kPortLibraryName[] = "inpout32.dll";
#endif

// The thread's last error is left as the step that failed (the load, a
// lookup) set it, taken before the debugger lines and the release.
bool Fail(Ps2LineState& line, const char* message, DWORD error) {
    DebugLine(message);
    ReleasePortLibrary(line);
    os::Win32().SetLastError(error);
    return false;
}

DWORD LastError() { return os::Win32().GetLastError(); }

}  // namespace

bool LoadPortLibrary(Ps2LineState& line) {
    line.PortLibrary = LoadLibraryA(kPortLibraryName);
    DWORD error = LastError();
    DebugLine(debug_lines::kLoadIoLibrary);
    if (line.PortLibrary == nullptr) return Fail(line, debug_lines::kLoadIoLibraryFail, error);

    auto is_driver_open = Resolve<IsInpOutDriverOpenFn>(line.PortLibrary, "IsInpOutDriverOpen");
    if (is_driver_open == nullptr || is_driver_open() == 0) {
        return Fail(line, debug_lines::kDriverOpenFail, LastError());
    }
    line.IsInpOutDriverOpen = is_driver_open;

    line.Inp32 = Resolve<Inp32Fn>(line.PortLibrary, "Inp32");
    error = LastError();
    DebugLine(debug_lines::kLoadInpFunction);
    if (line.Inp32 == nullptr) return Fail(line, debug_lines::kLoadInpFunctionFail, error);

    line.Out32 = Resolve<Out32Fn>(line.PortLibrary, "Out32");
    error = LastError();
    DebugLine(debug_lines::kLoadOutFunction);
    if (line.Out32 == nullptr) return Fail(line, debug_lines::kLoadOutFunctionFail, error);
    return true;
}

void ReleasePortLibrary(Ps2LineState& line) {
    if (line.PortLibrary != nullptr) FreeLibrary(line.PortLibrary);
    line.PortLibrary = nullptr;
    line.IsInpOutDriverOpen = nullptr;
    line.Inp32 = nullptr;
    line.Out32 = nullptr;
}

}  // namespace kro
