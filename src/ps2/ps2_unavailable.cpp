// The PS/2 transport where there is no port-access library (POSIX): a PS/2
// session is refused as a Windows one is when the library cannot be loaded,
// with the same two debugger lines, and its exchange never runs.
#include <cerrno>

#include "KROLib.h"
#include "os/debug_lines.h"
#include "os/platform.h"
#include "ps2/port_io.h"
#include "ps2/ps2_exchange.h"

namespace kro {

bool LoadPortLibrary(Ps2LineState&) {
    DebugLine(debug_lines::kLoadIoLibrary);
    DebugLine(debug_lines::kLoadIoLibraryFail);
    os::Platform().SetLastError(ENOSYS);
    return false;
}

void ReleasePortLibrary(Ps2LineState&) {}

int ExchangeBlock(Ps2LineState&, LibraryModule, int, uint8_t*, uint32_t*) { return KRO_FAIL; }

void ClosePs2Line(Ps2LineState&) {}

}  // namespace kro
