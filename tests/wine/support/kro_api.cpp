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
    Bind(m, api.OpenKROService, KRO_EXPORT_NAME(OpenKROService, "_OpenKROService@16"));
    Bind(m, api.CloseKROService, KRO_EXPORT_NAME(CloseKROService, "_CloseKROService@0"));
    Bind(m, api.KROHWVer, KRO_EXPORT_NAME(KROHWVer, "_KROHWVer@8"));
    Bind(m, api.KROFWVer, KRO_EXPORT_NAME(KROFWVer, "_KROFWVer@8"));
    Bind(m, api.KROStatus, KRO_EXPORT_NAME(KROStatus, "_KROStatus@8"));
    Bind(m, api.KROUART, KRO_EXPORT_NAME(KROUART, "_KROUART@8"));
    Bind(m, api.KROIDCode, KRO_EXPORT_NAME(KROIDCode, "_KROIDCode@12"));
    Bind(m, api.KROResetDefault, KRO_EXPORT_NAME(KROResetDefault, "?KROResetDefault@@YGXXZ"));
    Bind(m, api.KROSaveData, KRO_EXPORT_NAME(KROSaveData, "_KROSaveData@0"));
    Bind(m, api.KROBuzzerOn, KRO_EXPORT_NAME(KROBuzzerOn, "_KROBuzzerOn@0"));
    Bind(m, api.KROGetID, KRO_EXPORT_NAME(KROGetID, "_KROGetID@8"));
    Bind(m, api.KROReadID, KRO_EXPORT_NAME(KROReadID, "_KROReadID@12"));
    Bind(m, api.KROPreAmble, KRO_EXPORT_NAME(KROPreAmble, "_KROPreAmble@12"));
    Bind(m, api.KROPostAmble, KRO_EXPORT_NAME(KROPostAmble, "_KROPostAmble@12"));
    Bind(m, api.KRORemoveAmble, KRO_EXPORT_NAME(KRORemoveAmble, "_KRORemoveAmble@12"));
    Bind(m, api.KROPreAmblePS2, KRO_EXPORT_NAME(KROPreAmblePS2, "_KROPreAmblePS2@12"));
    Bind(m, api.KROPostAmblePS2, KRO_EXPORT_NAME(KROPostAmblePS2, "_KROPostAmblePS2@12"));
    Bind(m, api.KRORemoveAmblePS2, KRO_EXPORT_NAME(KRORemoveAmblePS2, "_KRORemoveAmblePS2@12"));
    Bind(m, api.KROPS2Data, KRO_EXPORT_NAME(KROPS2Data, "_KROPS2Data@12"));
    Bind(m, api.KROFWUpdate, KRO_EXPORT_NAME(KROFWUpdate, "_KROFWUpdate@4"));
    Bind(m, api.KROFWUpdateEx, KRO_EXPORT_NAME(KROFWUpdateEx, "_KROFWUpdateEx@12"));
    return api;
}

}  // namespace

const KroApi& Kro() {
    static const KroApi api = Load();
    return api;
}

}  // namespace kro::test
