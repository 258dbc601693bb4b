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
    HMODULE m = api.module;
    Bind(m, api.OpenKROService, "_OpenKROService@16");
    Bind(m, api.CloseKROService, "_CloseKROService@0");
    Bind(m, api.KROHWVer, "_KROHWVer@8");
    Bind(m, api.KROFWVer, "_KROFWVer@8");
    Bind(m, api.KROStatus, "_KROStatus@8");
    Bind(m, api.KROUART, "_KROUART@8");
    Bind(m, api.KROIDCode, "_KROIDCode@12");
    Bind(m, api.KROResetDefault, "?KROResetDefault@@YGXXZ");
    Bind(m, api.KROSaveData, "_KROSaveData@0");
    Bind(m, api.KROBuzzerOn, "_KROBuzzerOn@0");
    Bind(m, api.KROGetID, "_KROGetID@8");
    Bind(m, api.KROReadID, "_KROReadID@12");
    Bind(m, api.KROPreAmble, "_KROPreAmble@12");
    Bind(m, api.KROPostAmble, "_KROPostAmble@12");
    Bind(m, api.KRORemoveAmble, "_KRORemoveAmble@12");
    Bind(m, api.KROPreAmblePS2, "_KROPreAmblePS2@12");
    Bind(m, api.KROPostAmblePS2, "_KROPostAmblePS2@12");
    Bind(m, api.KRORemoveAmblePS2, "_KRORemoveAmblePS2@12");
    Bind(m, api.KROPS2Data, "_KROPS2Data@12");
    Bind(m, api.KROFWUpdate, "_KROFWUpdate@4");
    return api;
}

}  // namespace

const KroApi& Kro() {
    static const KroApi api = Load();
    return api;
}

}  // namespace kro::test
