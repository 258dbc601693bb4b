// The built KROLib.dll, loaded the way a host that links by name would, each
// export resolved by its exact export name. The exports are those of
// include/KROLib.def (kro_exports.inc), each typed as KROLib.h declares it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KROLib.h"

// The name a function is exported under: decorated in the 32-bit DLL, the
// plain C name in the 64-bit one (x64 has no stdcall decoration).
#ifdef _WIN64
#define KRO_EXPORT_NAME(plain, decorated) #plain
#else
#define KRO_EXPORT_NAME(plain, decorated) decorated
#endif

namespace kro::test {

struct KroApi {
    using BufferFn = decltype(&::KROHWVer);
    using OpBufferFn = decltype(&::KROReadID);
    using OpByteFn = decltype(&::KROStatus);

    HMODULE module = nullptr;
#define KRO_EXPORT(name, ordinal, decorated) decltype(&::name) name = nullptr;
#include "kro_exports.inc"
#undef KRO_EXPORT
};

// Loads KROLib.dll (from the program's folder) once; aborts the test
// program if it or one of its exports is missing.
const KroApi& Kro();

}  // namespace kro::test
