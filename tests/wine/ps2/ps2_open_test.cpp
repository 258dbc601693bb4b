// The PS/2 open through the DLL's exports, against each stand-in
// inpout32.dll variant: the messages of each step, the result, and that the
// library is released after a failure and at close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_capture.h"
#include "kro_api.h"
#include "ps2_rig.h"

namespace kro::test {
namespace {

using Lines = std::vector<std::string>;

class Ps2OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kro().CloseKROService();
        ASSERT_FALSE(StandInLoaded());
        debug_.Clear();
    }
    void TearDown() override { Kro().CloseKROService(); }

    DebugCapture debug_;
};

struct OpenCase {
    const char* variant;
    Lines messages;
    int result;
    DWORD error;  // the last error after a failure: that of the load or lookup that failed; 0: not checked
};

TEST_F(Ps2OpenTest, EachOutcomeWritesItsMessagesInOrderAndReleasesTheLibrary) {
    const OpenCase cases[] = {
        {"full", {"Load IO Library", "Load Inp Function", "Load Out Function"}, 0, 0},
        {"none", {"Load IO Library", "Load IO Library fail"}, 1, ERROR_MOD_NOT_FOUND},
        {"no_driver_check", {"Load IO Library", "Inp/Out driver service open fail"}, 1, ERROR_PROC_NOT_FOUND},
        {"driver_closed", {"Load IO Library", "Inp/Out driver service open fail"}, 1, 0},
        {"no_inp32", {"Load IO Library", "Load Inp Function", "Load Inp Function fail"}, 1, ERROR_PROC_NOT_FOUND},
        {"no_out32", {"Load IO Library", "Load Inp Function", "Load Out Function", "Load Out Function fail"}, 1,
         ERROR_PROC_NOT_FOUND},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.variant);
        UseStandIn(c.variant);
        debug_.Clear();
        SetLastError(0xDEAD);
        EXPECT_EQ(Kro().OpenKROService(0, nullptr, nullptr, nullptr), c.result);
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(debug_.Lines(), c.messages);
        // Held exactly while the session is open.
        EXPECT_EQ(StandInLoaded(), c.result == 0);

        // After a failure no session is open: the exchange refuses at once.
        uint8_t data[4] = {1, 2, 3, 4};
        uint32_t length = 4;
        debug_.Clear();
        if (c.result != 0) {
            EXPECT_EQ(Kro().KROPS2Data('<', data, &length), 1);
            EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 1);
            EXPECT_EQ(length, 4u);
            EXPECT_EQ(debug_.Lines(), Lines{});
        }
        Kro().CloseKROService();
        EXPECT_FALSE(StandInLoaded());
    }
}

TEST_F(Ps2OpenTest, EveryModeButFiftyOpensPs2WithoutReadingTheTexts) {
    UseStandIn("full");
    for (int mode : {0, 1, 49, 51, 60, -1}) {
        SCOPED_TRACE(mode);
        debug_.Clear();
        EXPECT_EQ(Kro().OpenKROService(mode, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(debug_.Lines(), (Lines{"Load IO Library", "Load Inp Function", "Load Out Function"}));
        EXPECT_TRUE(StandInLoaded());
        Kro().CloseKROService();
        EXPECT_FALSE(StandInLoaded());
    }
}

TEST_F(Ps2OpenTest, SecondOpenKeepsTheSessionAndLoadsNothingMore) {
    UseStandIn("full");
    ASSERT_EQ(Kro().OpenKROService(0, nullptr, nullptr, nullptr), 0);
    // The test's own reference shows the library's count: one load, one release.
    HMODULE own = LoadLibraryA((StandInFolder("full") + "\\" + standin::kLibraryName).c_str());
    ASSERT_NE(own, nullptr);
    debug_.Clear();
    EXPECT_EQ(Kro().OpenKROService(1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(debug_.Lines(), Lines{"KRO Service already open"});
    Kro().CloseKROService();
    EXPECT_TRUE(StandInLoaded());  // only the test's reference is left
    FreeLibrary(own);
    EXPECT_FALSE(StandInLoaded());
}

TEST_F(Ps2OpenTest, CloseTwiceReleasesTheLibraryOnce) {
    UseStandIn("full");
    ASSERT_EQ(Kro().OpenKROService(0, nullptr, nullptr, nullptr), 0);
    HMODULE own = LoadLibraryA((StandInFolder("full") + "\\" + standin::kLibraryName).c_str());
    ASSERT_NE(own, nullptr);
    debug_.Clear();
    EXPECT_EQ(Kro().CloseKROService(), 0);
    EXPECT_EQ(Kro().CloseKROService(), 0);
    // A second release would have dropped the test's own reference.
    EXPECT_TRUE(StandInLoaded());
    FreeLibrary(own);
    // And no release at all would leave the library's reference.
    EXPECT_FALSE(StandInLoaded());
    EXPECT_EQ(debug_.Lines(), Lines{});

    uint8_t data[1] = {7};
    uint32_t length = 1;
    EXPECT_EQ(Kro().KROPS2Data('<', data, &length), 1);
}

}  // namespace
}  // namespace kro::test
