// KROPS2Data through the DLL's exports under Xvfb: the stand-in reader sees
// the writes to port 0x60 and types its answer with SendInput into the test's
// foreground window, where the library's keyboard hook catches it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "kro_api.h"
#include "ps2_rig.h"
#include "rig_ports.h"

namespace kro::test {
namespace {

using Lines = std::vector<std::string>;
using Values = std::vector<uint16_t>;

constexpr uint8_t kProbeKey = 0x10;  // 'Q': no answer below types it
constexpr uint8_t kEnter = 0x1C, kLeftShift = 0x2A;
const Values kReceiveRequest = {0x10, 0x10, 0x10, 0x10, 0x10};
const Values kSendPrefix = {0x20, 0x20, 0x20, 0x20, 0x20};

// Hex digits in turn, so a shifted or short copy shows.
std::string Digits(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "0123456789ABCDEF"[i % 16];
    return text;
}

Values Concat(Values first, const Values& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class Ps2ExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        UseStandIn("full");
        window_ = new TestWindow();
    }
    static void TearDownTestSuite() {
        delete window_;
        window_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(window_->BringToForeground());
        window_->OnAppMessage(nullptr);
        Kro().CloseKROService();
        ASSERT_EQ(Kro().OpenKROService(0, nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(standin_.Bind());
        standin_.Reset();
        debug_.Clear();
    }

    void TearDown() override {
        // Whatever the reader still types after the exchange, then a key of
        // our own: it reaches the window only if the hook is gone.
        EXPECT_EQ(standin_.WaitIdle(5000), 1);
        window_->Pump(20);
        EXPECT_TRUE(window_->KeystrokeReachesWindow(kProbeKey)) << "the keyboard hook was left installed";
        Kro().CloseKROService();
    }

    Lines LinesWithout(const char* prefix) const {
        Lines kept;
        for (const std::string& line : debug_.Lines()) {
            if (line.rfind(prefix, 0) != 0) kept.push_back(line);
        }
        return kept;
    }

    static TestWindow* window_;
    StandIn standin_;
    DebugCapture debug_;
};

TestWindow* Ps2ExchangeTest::window_ = nullptr;

TEST_F(Ps2ExchangeTest, WithoutPs2SessionNothingHappens) {
    // The test's own reference keeps the stand-in's recorder loaded.
    HMODULE own = LoadLibraryA((StandInFolder("full") + "\\" + standin::kLibraryName).c_str());
    ASSERT_NE(own, nullptr);
    for (bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial-mode session" : "no session");
        Kro().CloseKROService();
        if (serial) {
            ASSERT_EQ(Kro().OpenKROService(50, HostPort(), "115200", "None"), 0);
        }
        standin_.Reset();
        standin_.SetAnswer(Typing("Z"));
        debug_.Clear();
        uint8_t data[433];
        std::memset(data, 0xEE, sizeof data);
        uint32_t length = 3;
        const double start = StandInClockMs();
        EXPECT_EQ(Kro().KROPS2Data('<', data, &length), 1);
        EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 1);
        EXPECT_LT(StandInClockMs() - start, 50.0);  // no pause, no wait
        EXPECT_EQ(standin_.Writes().size(), 0u);
        EXPECT_EQ(debug_.Lines(), Lines{});
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(data[0], 0xEE);
    }
    Kro().CloseKROService();
    FreeLibrary(own);
    ASSERT_EQ(Kro().OpenKROService(0, nullptr, nullptr, nullptr), 0);  // for TearDown
    ASSERT_TRUE(standin_.Bind());
}

TEST_F(Ps2ExchangeTest, SendWritesPrefixCountAndDataWithTheirPauses) {
    standin_.SetAnswer(Typing("Z"));
    uint8_t data[] = {0x00, 0x7F, 0xA5, 0xFF, 0x10};
    uint32_t length = sizeof data;
    EXPECT_EQ(Kro().KROPS2Data('<', data, &length), 0);
    EXPECT_EQ(length, sizeof data);

    const std::vector<standin::PortWrite> writes = standin_.Writes();
    EXPECT_EQ(standin_.WrittenValues(), Concat(kSendPrefix, {5, 0x00, 0x7F, 0xA5, 0xFF, 0x10}));
    ASSERT_EQ(writes.size(), 11u);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].port, 0x60);
        if (i == 0) continue;
        const double pause = static_cast<double>(writes[i].micros - writes[i - 1].micros) / 1000.0;
        const double least = i <= 5 ? 100 : i == 6 ? 20 : 11;
        EXPECT_GE(pause, least - 0.5) << "before write " << i;
        EXPECT_LT(pause, least + 60) << "before write " << i;
    }
    EXPECT_EQ(debug_.Lines(), (Lines{"Output data(0)=0", "Output data(1)=7F", "Output data(2)=A5", "Output data(3)=FF",
                                     "Output data(4)=10", "Output count=5", "Scan code2=2C , Ascii2=5A , char=Z"}));
}

TEST_F(Ps2ExchangeTest, SendOfLengthZeroWritesPrefixAndCountThenWaits) {
    standin_.SetAnswer(Typing("Z"));
    uint8_t data[1] = {0x42};
    uint32_t length = 0;
    const double start = StandInClockMs();
    EXPECT_EQ(Kro().KROPS2Data('<', data, &length), 0);
    EXPECT_GE(StandInClockMs() - start, 520.0);
    EXPECT_EQ(standin_.WrittenValues(), Concat(kSendPrefix, {0}));
    EXPECT_EQ(debug_.Lines(), (Lines{"Output count=0", "Scan code2=2C , Ascii2=5A , char=Z"}));
    EXPECT_EQ(length, 0u);
}

struct ReceiveCase {
    size_t typed;  // key-downs, the last being 'Z', each followed by its key-up
    int32_t hook_count;
    uint32_t delivered;  // 0: nothing delivered, length untouched
};

TEST_F(Ps2ExchangeTest, ReceiveDeliversFrom435Or436KeyDownsAndIgnoresKeyUps) {
    const ReceiveCase cases[] = {{435, 432, 432}, {436, 433, 433}, {434, 431, 0}};
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.typed);
        standin_.Reset();
        const std::string text = Digits(c.typed - 1) + "Z";
        standin_.SetAnswer(Typing(text));
        ASSERT_TRUE(window_->BringToForeground());
        debug_.Clear();
        uint8_t data[434];
        std::memset(data, 0xEE, sizeof data);
        uint32_t length = 7;
        EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 0);

        EXPECT_EQ(length, c.delivered ? c.delivered : 7u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), c.delivered), text.substr(0, c.delivered));
        EXPECT_EQ(data[c.delivered], 0xEE);
        const Lines lines = debug_.Lines();
        ASSERT_EQ(lines.size(), c.typed + 1);
        EXPECT_EQ(lines[0], "Scan code2=B , Ascii2=30 , char=0");
        EXPECT_EQ(lines[10], "Scan code2=1E , Ascii2=41 , char=A");
        EXPECT_EQ(lines[c.typed - 1], "Scan code2=2C , Ascii2=5A , char=Z");
        EXPECT_EQ(lines.back(), "Hook count=" + std::to_string(c.hook_count));

        const std::vector<standin::PortWrite> writes = standin_.Writes();
        EXPECT_EQ(standin_.WrittenValues(), kReceiveRequest);
        for (size_t i = 1; i < writes.size(); ++i) {
            EXPECT_GE(writes[i].micros - writes[i - 1].micros, 99500) << "before write " << i;
        }
        EXPECT_EQ(standin_.WaitIdle(5000), 1);
    }
}

TEST_F(Ps2ExchangeTest, KeyOutsideTheTableRecordsZero) {
    standin_.SetAnswer(Typing(Digits(5)) + Stroke(kEnter) + Stroke(kLeftShift) + Typing(Digits(428) + "Z"));
    uint8_t data[433];
    uint32_t length = 0;
    EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 0);
    ASSERT_EQ(length, 433u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 433), Digits(5) + "00" + Digits(426));
    EXPECT_EQ(debug_.Lines().at(5), "Scan code2=1C , Ascii2=D , char=\r");
}

TEST_F(Ps2ExchangeTest, KeyDownAfterTheTerminatorFailsTheReceive) {
    // The window procedure that the wait dispatches first holds it until the
    // whole answer is queued, so the key after 'Z' is recorded in the same
    // pass as the 'Z'.
    window_->OnAppMessage([&](UINT) { standin_.WaitIdle(3000); });
    window_->Post(WM_APP);
    standin_.SetAnswer(Typing("12Z") + Stroke(ScanCodeOf('3'), 0));
    uint8_t data[433];
    std::memset(data, 0xEE, sizeof data);
    uint32_t length = 9;
    EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 1);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(LinesWithout("Scan code2="), Lines{});
    EXPECT_EQ(debug_.Lines().size(), 4u);
}

TEST_F(Ps2ExchangeTest, EachCallStartsWithAnEmptyCapture) {
    uint8_t data[433];
    uint32_t length = 3;
    standin_.SetAnswer(Typing(Digits(299) + "Z"));
    ASSERT_EQ(Kro().KROPS2Data('R', data, &length), 0);
    ASSERT_EQ(standin_.WaitIdle(5000), 1);
    debug_.Clear();
    // Added to the 300 before, these would make 436.
    standin_.SetAnswer(Typing(Digits(135) + "Z"));
    EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 0);
    EXPECT_EQ(LinesWithout("Scan code2="), Lines{"Hook count=133"});
    EXPECT_EQ(length, 3u);
}

TEST_F(Ps2ExchangeTest, AnswersWithoutTerminatorTimeOut) {
    uint8_t data[433];
    std::memset(data, 0xEE, sizeof data);
    uint32_t length = 6;
    EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 4);
    const double received_end = StandInClockMs();
    std::vector<standin::PortWrite> writes = standin_.Writes();
    ASSERT_EQ(writes.size(), 5u);
    // Timed from the fifth request; the tick counter moves in steps of ~16 ms.
    const double receive_wait = received_end - static_cast<double>(writes[4].micros) / 1000.0;
    EXPECT_GE(receive_wait, 3000.0 - 20);
    EXPECT_LT(receive_wait, 3000.0 + 100);
    EXPECT_EQ(debug_.Lines(), Lines{});

    standin_.Reset();
    debug_.Clear();
    standin_.SetAnswer(Typing("12"));
    uint8_t block[1] = {0x5A};
    length = 1;
    EXPECT_EQ(Kro().KROPS2Data('<', block, &length), 4);
    const double send_end = StandInClockMs();
    writes = standin_.Writes();
    ASSERT_EQ(writes.size(), 7u);
    // Timed from "Output count", 11 ms after the last data byte.
    const double send_wait = send_end - static_cast<double>(writes[6].micros) / 1000.0 - 11;
    EXPECT_GE(send_wait, 5000.0 - 20);
    EXPECT_LT(send_wait, 5000.0 + 100);
    EXPECT_EQ(debug_.Lines(), (Lines{"Output data(0)=5A", "Output count=1", "Scan code2=2 , Ascii2=31 , char=1",
                                     "Scan code2=3 , Ascii2=32 , char=2"}));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(data[0], 0xEE);
}

// A window procedure that the exchange's message pump runs is on the thread
// that holds the library's call lock: every export it calls is refused at
// once (result 1, last error ERROR_BUSY), without waiting, sending or
// closing anything, and the exchange under way goes on unharmed.
TEST_F(Ps2ExchangeTest, CallFromAWindowProcedureDuringTheWaitIsRefusedAtOnce) {
    struct Nested {
        const char* name;
        int result;
        DWORD error;
    };
    std::vector<Nested> nested;
    double nested_ms = 0;
    window_->OnAppMessage([&](UINT) {
        uint8_t inner[433] = {};
        uint32_t inner_length = 1;
        uint8_t value = 0;
        const auto note = [&](const char* name, int result) { nested.push_back({name, result, GetLastError()}); };
        const double start = StandInClockMs();
        note("KROPS2Data send", Kro().KROPS2Data('<', inner, &inner_length));
        note("KROPS2Data receive", Kro().KROPS2Data('R', inner, &inner_length));
        note("KROStatus", Kro().KROStatus('=', &value));
        note("KROHWVer", Kro().KROHWVer(inner, &inner_length));
        note("KROReadID", Kro().KROReadID(0, inner, &inner_length));
        note("KROFWUpdate", Kro().KROFWUpdate("C:\\no-such-image.hex"));
        note("OpenKROService", Kro().OpenKROService(0, nullptr, nullptr, nullptr));
        note("CloseKROService", Kro().CloseKROService());
        nested_ms = StandInClockMs() - start;
    });
    window_->Post(WM_APP);
    standin_.SetAnswer(Typing(Digits(435) + "Z"));
    uint8_t data[433];
    uint32_t length = 0;
    EXPECT_EQ(Kro().KROPS2Data('R', data, &length), 0);
    ASSERT_EQ(nested.size(), 8u);
    for (const Nested& n : nested) {
        EXPECT_EQ(n.result, 1) << n.name;
        EXPECT_EQ(n.error, static_cast<DWORD>(ERROR_BUSY)) << n.name;
    }
    EXPECT_LT(nested_ms, 50.0);  // no 200 ms reply wait, no exchange
    // The outer exchange kept its hook, capture and session.
    EXPECT_EQ(length, 433u);
    EXPECT_EQ(standin_.WrittenValues(), kReceiveRequest);
    EXPECT_TRUE(StandInLoaded());
}

TEST_F(Ps2ExchangeTest, HookOnAnotherThreadOfTheProcessIsSeenByTheWait) {
    // Another thread owns the focused window, so the hook runs there while
    // the calling thread polls.
    std::atomic<bool> ready{false}, stop{false}, focused{false};
    std::thread focus_owner([&] {
        TestWindow other;
        focused = other.BringToForeground();
        ready = true;
        while (!stop) other.Pump(5);
    });
    while (!ready) Sleep(1);
    ASSERT_TRUE(focused.load());
    standin_.SetAnswer(Typing(Digits(435) + "Z"));
    uint8_t data[433];
    uint32_t length = 0;
    const int result = Kro().KROPS2Data('R', data, &length);
    EXPECT_EQ(standin_.WaitIdle(5000), 1);
    stop = true;
    focus_owner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(length, 433u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 433), Digits(433));
    ASSERT_TRUE(window_->BringToForeground());
}

}  // namespace
}  // namespace kro::test
