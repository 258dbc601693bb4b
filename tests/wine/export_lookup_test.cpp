// A host that looks the exports up by name finds each export name (decorated
// in the 32-bit DLL, plain in the 64-bit one), and no other spelling.
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>

#include "kro_api.h"
#include "rig_ports.h"

namespace kro::test {
namespace {

#ifdef _WIN64
// x64 has no stdcall decoration: the plain C names, and none of the 32-bit DLL's.
const char* const kExported[] = {
    "KROResetDefault", "CloseKROService", "KROBuzzerOn",     "KROFWUpdate",    "KROFWVer",
    "KROGetID",        "KROHWVer",        "KROIDCode",       "KROPS2Data",     "KROPostAmble",
    "KROPostAmblePS2", "KROPreAmble",     "KROPreAmblePS2",  "KROReadID",      "KRORemoveAmble",
    "KRORemoveAmblePS2", "KROSaveData",   "KROStatus",       "KROUART",        "OpenKROService",
    "KROFWUpdateEx",
};

const char* const kNotExported[] = {
    "_OpenKROService@16", "?KROResetDefault@@YGXXZ", "_KROResetDefault@0", "OpenKROService@16",
    "_KROFWVer@8",        "_KROPS2Data@12",          "_KROFWUpdate@4",     "_KROFWUpdateEx@12",
    "KROFWUpdateEx@12",   "DllMain",
};
#else
const char* const kExported[] = {
    "?KROResetDefault@@YGXXZ", "_CloseKROService@0",  "_KROBuzzerOn@0",      "_KROFWUpdate@4",
    "_KROFWVer@8",             "_KROGetID@8",         "_KROHWVer@8",         "_KROIDCode@12",
    "_KROPS2Data@12",          "_KROPostAmble@12",    "_KROPostAmblePS2@12", "_KROPreAmble@12",
    "_KROPreAmblePS2@12",      "_KROReadID@12",       "_KRORemoveAmble@12",  "_KRORemoveAmblePS2@12",
    "_KROSaveData@0",          "_KROStatus@8",        "_KROUART@8",          "_OpenKROService@16",
    "_KROFWUpdateEx@12",
};

const char* const kNotExported[] = {
    "OpenKROService", "CloseKROService", "KROResetDefault", "KROResetDefault@0", "OpenKROService@16",
    "KROFWVer",       "KROPS2Data",      "KROFWUpdate",     "KROFWUpdateEx",     "KROFWUpdateEx@12",
    "DllMain",
};
#endif

TEST(ExportLookup, EveryExportNameResolvesAndNoOtherSpelling) {
    const HMODULE module = Kro().module;
    for (const char* name : kExported) EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    for (const char* name : kNotExported) EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    // By ordinal, as a .def-linked host may import them: ordinal n is the
    // n-th name above (the first 20 in the byte order of the 32-bit names,
    // then the later KROFWUpdateEx).
    for (int ordinal = 1; ordinal <= static_cast<int>(std::size(kExported)); ++ordinal) {
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), GetProcAddress(module, kExported[ordinal - 1]))
            << ordinal;
    }
}

DWORD WINAPI Idle(LPVOID) { return 0; }

TEST(ExportLookup, ThreadsComingAndGoingLeaveTheSessionAlone) {
    ASSERT_EQ(Kro().OpenKROService(50, HostPort(), "115200", "None"), 0);
    HANDLE thread = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);  // thread attach and detach
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    EXPECT_EQ(Kro().KROBuzzerOn(), 0);  // still open
    EXPECT_EQ(Kro().CloseKROService(), 0);
    EXPECT_EQ(Kro().KROBuzzerOn(), 1);
}

}  // namespace
}  // namespace kro::test
