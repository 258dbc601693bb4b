/* The 32-bit DLL's load configuration, which Windows reads for its SafeSEH
 * table: the list of the structured exception handlers this image may
 * register. GNU ld writes no such table itself; it points the image's load
 * configuration entry at the symbol _load_config_used, static data that the
 * loader reads before any code of the DLL runs. The DLL registers no handler
 * of its own (its C++ code is built without exceptions and would unwind by
 * DWARF tables), so the table is empty and the image is marked as using no
 * SEH (--no-seh): no handler may be called in it, as an MSVC-style /SAFESEH
 * link marks such an image. */
#include <windows.h>

static const DWORD no_handlers[1] = {0}; /* a table needs an address; its count is 0 */

const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32),
    .SEHandlerTable = (DWORD)no_handlers,
    .SEHandlerCount = 0,
};
