// A host that looks the exports up by name finds each export name (decorated
// in the 32-bit DLL, plain in the 64-bit one), and no other spelling.
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>

#include "kro_api.h"
#include "rig_ports.h"

namespace kro::test {
namespace {

struct Export {
    const char* c_name;
    int ordinal;
    const char* exported;  // this width's export name
    const char* other;     // the other width's spelling, which must not be exported
};

// Every export of include/KROLib.def.
const Export kExports[] = {
#ifdef _WIN64
#define KRO_EXPORT(name, ordinal, decorated) {#name, ordinal, #name, decorated},
#else
#define KRO_EXPORT(name, ordinal, decorated) {#name, ordinal, decorated, #name},
#endif
#include "kro_exports.inc"
#undef KRO_EXPORT
};

// Spellings a careless table would hold besides those two.
const char* const kNeverExported[] = {"_KROResetDefault@0", "KROResetDefault@0", "OpenKROService@16",
                                      "KROFWUpdateEx@12", "DllMain"};

TEST(ExportLookup, EveryExportNameResolvesAndNoOtherSpelling) {
    const HMODULE module = Kro().module;
    for (const Export& e : kExports) {
        const FARPROC by_name = GetProcAddress(module, e.exported);
        EXPECT_NE(by_name, nullptr) << e.exported;
        EXPECT_EQ(GetProcAddress(module, e.other), nullptr) << e.other;
        // By ordinal, as a .def-linked host may import them.
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal)), by_name) << e.c_name << " @" << e.ordinal;
    }
    for (const char* name : kNeverExported) EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    // Nothing beyond the list, by ordinal either.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(std::size(kExports) + 1)), nullptr);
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
