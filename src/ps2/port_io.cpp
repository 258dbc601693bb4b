#include "ps2/port_io.h"

#include "session/session_state.h"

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

bool Fail(const char* message) {
    DebugLine(message);
    ReleasePortLibrary();
    return false;
}

}  // namespace

bool LoadPortLibrary() {
    SessionState& session = Session();
    session.PortLibrary = LoadLibraryA(kPortLibraryName);
    DebugLine("Load IO Library");
    if (session.PortLibrary == nullptr) return Fail("Load IO Library fail");

    auto is_driver_open = Resolve<IsInpOutDriverOpenFn>(session.PortLibrary, "IsInpOutDriverOpen");
    if (is_driver_open == nullptr || is_driver_open() == 0) return Fail("Inp/Out driver service open fail");
    session.IsInpOutDriverOpen = is_driver_open;

    session.Inp32 = Resolve<Inp32Fn>(session.PortLibrary, "Inp32");
    DebugLine("Load Inp Function");
    if (session.Inp32 == nullptr) return Fail("Load Inp Function fail");

    session.Out32 = Resolve<Out32Fn>(session.PortLibrary, "Out32");
    DebugLine("Load Out Function");
    if (session.Out32 == nullptr) return Fail("Load Out Function fail");
    return true;
}

void ReleasePortLibrary() {
    SessionState& session = Session();
    if (session.PortLibrary != nullptr) FreeLibrary(session.PortLibrary);
    session.PortLibrary = nullptr;
    session.IsInpOutDriverOpen = nullptr;
    session.Inp32 = nullptr;
    session.Out32 = nullptr;
}

}  // namespace kro
