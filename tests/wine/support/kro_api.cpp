/*
 * Loads KROLib.dll on the first call to Kro() and hands out the same filled table from then on.
 */
#include "kro_api.h"

#include <cstdio>
#include <cstdlib>

#include "proc_address.h"

namespace kro::test {
namespace {

template <typename Fn>
void Bind(HMODULE module, Fn& slot, const char* name) {
    if (!Resolve(module, slot, name)) {
        std::fprintf(stderr, "KROLib.dll does not export %s\n", name);
        std::abort();
    }
}

KroApi Load() {
    KroApi api;
    api.module = LoadLibraryA("KROLib.dll");
    if (api.module == nullptr) {
        std::fprintf(stderr, "cannot load KROLib.dll (error %lu)\n", GetLastError());
        std::abort();
    }
// Each entry of the included list becomes one Bind call, so the list must match the table's
// fields, which expand from it too.
#define KRO_EXPORT(name, ordinal, decorated) Bind(api.module, api.name, KRO_EXPORT_NAME(name, decorated));
#include "kro_exports.inc"
#undef KRO_EXPORT
    return api;
}

}  // namespace

const KroApi& Kro() {
    static const KroApi api = Load();
    return api;
}

}  // namespace kro::test
