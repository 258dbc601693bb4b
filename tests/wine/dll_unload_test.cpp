// A host that loads and unloads KROLib.dll over and over, with and without a
// session left open: the process keeps no handle and no library per cycle.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "handle_count.h"
#include "kro_api.h"
#include "ps2_rig.h"
#include "rig_ports.h"

namespace kro::test {
namespace {

constexpr char kOpenName[] = KRO_EXPORT_NAME(OpenKROService, "_OpenKROService@16");
using OpenFn = int(__stdcall*)(int, const char*, const char*, const char*);

constexpr int kCycles = 1000;
// What may come and go around the cycles without a leak: the loader's and
// Wine's own bookkeeping, never one handle per cycle.
constexpr long kSlack = 16;

long HandlesHeld() { return static_cast<long>(FreshHandleValue() / 4); }

// One load and unload; open_session opens a session (mode 50: serial on
// the host port; any other: PS/2 through the stand-in) and leaves it open.
void Cycle(int mode, bool open_session) {
    const HMODULE library = LoadLibraryA("KROLib.dll");
    ASSERT_NE(library, nullptr);
    if (open_session) {
        const auto open = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(library, kOpenName)));
        ASSERT_NE(open, nullptr);
        ASSERT_EQ(open(mode, HostPort(), "9600", "None"), 0);
    }
    ASSERT_TRUE(FreeLibrary(library));
    ASSERT_EQ(GetModuleHandleA("KROLib.dll"), nullptr) << "unloaded";
}

struct UnloadCase {
    const char* name;
    int mode;
    bool open_session;
};

TEST(DllUnload, HandleCountStaysFlatOverLoadCycles) {
    UseStandIn("full");
    const UnloadCase cases[] = {
        {"no session", 50, false},
        {"serial session left open", 50, true},
        {"PS/2 session left open", 0, true},
    };
    for (const UnloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stand-in's own runtime keeps handles at each of its loads, so
        // the test holds it loaded throughout; each session's reference to
        // it must still go, or it would stay loaded after the test's own.
        const HMODULE pinned = LoadLibraryA(standin::kLibraryName);
        ASSERT_NE(pinned, nullptr);
        for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(Cycle(c.mode, c.open_session));  // warm-up
        const long before = HandlesHeld();
        for (int i = 0; i < kCycles; ++i) ASSERT_NO_FATAL_FAILURE(Cycle(c.mode, c.open_session));
        const long after = HandlesHeld();
        EXPECT_LE(after - before, kSlack) << "from " << before << " to " << after << " handles";
        FreeLibrary(pinned);
        EXPECT_FALSE(StandInLoaded()) << "every session released the port-access library";
    }
}

}  // namespace
}  // namespace kro::test
