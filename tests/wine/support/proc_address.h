// An export of a loaded module, as the function type it is called through.
#pragma once

#include <windows.h>

namespace kro::test {

// False, with slot null, when the module lacks the export.
template <typename Fn>
bool Resolve(HMODULE module, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return slot != nullptr;
}

}  // namespace kro::test
