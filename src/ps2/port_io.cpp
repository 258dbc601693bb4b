#include "ps2/port_io.h"

#include "os/debug_lines.h"
#include "os/platform.h"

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

bool Fail(Ps2LineState& line, const char* message) {
    DebugLine(message);
    ReleasePortLibrary(line);
    return false;
}

}  // namespace

bool LoadPortLibrary(Ps2LineState& line) {
    line.PortLibrary = LoadLibraryA(kPortLibraryName);
    DebugLine(debug_lines::kLoadIoLibrary);
    if (line.PortLibrary == nullptr) return Fail(line, debug_lines::kLoadIoLibraryFail);

    auto is_driver_open = Resolve<IsInpOutDriverOpenFn>(line.PortLibrary, "IsInpOutDriverOpen");
    if (is_driver_open == nullptr || is_driver_open() == 0) return Fail(line, debug_lines::kDriverOpenFail);
    line.IsInpOutDriverOpen = is_driver_open;

    line.Inp32 = Resolve<Inp32Fn>(line.PortLibrary, "Inp32");
    DebugLine(debug_lines::kLoadInpFunction);
    if (line.Inp32 == nullptr) return Fail(line, debug_lines::kLoadInpFunctionFail);

    line.Out32 = Resolve<Out32Fn>(line.PortLibrary, "Out32");
    DebugLine(debug_lines::kLoadOutFunction);
    if (line.Out32 == nullptr) return Fail(line, debug_lines::kLoadOutFunctionFail);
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
