// KROPS2Data and KeyCaptureHook against a scripted platform: a fake clock
// that Sleep advances and every GetTickCount moves on by one, a port that
// records each Out32 write, and a keyboard that calls the hook when the
// clock reaches each key. Shows exactly what goes out and when the wait ends,
// where real time would be slow or racy: the limit against a terminator in
// the last pass, the tick counter's wrap, the 2048 capture limit, counts
// above 65535, and the hook running where no exchange is under way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "KROLib.h"
#include "os/win32_calls.h"
#include "platform_guard.h"
#include "ps2/key_capture_hook.h"
#include "session/session_state.h"

namespace kro {
namespace {

using Lines = std::vector<std::string>;

constexpr LPARAM kRepeatFlag = 1;
// Bits 30 and 31 of a key message's lParam: the key was down before, and it is now being released.
constexpr LPARAM kReleased = static_cast<LPARAM>(0xC0000000u);

// The scan code goes into bits 16 to 23, so 0x2C gives 0x002C0001; KeyUp makes 0xC02C0001 of it.
LPARAM KeyDown(uint8_t scan_code) { return static_cast<LPARAM>(scan_code) << 16 | kRepeatFlag; }
LPARAM KeyUp(uint8_t scan_code) { return KeyDown(scan_code) | kReleased; }

// Something the scripted keyboard does when the clock reaches offset ticks
// after the wait's start.
struct KeyboardEvent {
    // Events must be queued in ascending offset. Only the front one is compared, and for equality,
    // so an event whose tick has passed never runs and holds back those behind it.
    uint32_t offset;
    std::function<void()> action;
};

struct FakePlatform {
    uint32_t tick = 1000;
    bool wait_started = false;
    uint32_t wait_start = 0;
    // The tick returned by the latest GetTickCount, from which WaitedTicks gets the wait's length.
    uint32_t last_tick = 0;
    std::deque<KeyboardEvent> keyboard;
    Lines log;             // port writes, pauses, debugger lines, the wait's start
    // Counts every Out32 write, prefix and count included, not just the data bytes.
    size_t data_writes = 0;
    bool wrong_port = false;
};

// The fakes are plain function pointers with no context argument, so they reach the current test's
// platform through this.
FakePlatform* g_fake = nullptr;

struct Fakes {
    static DWORD WINAPI GetTickCount() {
        const uint32_t now = g_fake->tick++;
        // The first call marks the start of the wait, which relies on the exchange not reading the
        // clock while it is still sending.
        if (!g_fake->wait_started) {
            g_fake->wait_started = true;
            g_fake->wait_start = now;
            g_fake->log.push_back("wait");
        }
        // The sum is unsigned 32-bit and wraps with the tick counter. The loop runs all events of
        // one tick in a single call, in queue order.
        while (!g_fake->keyboard.empty() && g_fake->wait_start + g_fake->keyboard.front().offset == now) {
            // Taken off the queue before it runs, because an action may call KROPS2Data again and
            // a nested clock read must not find the same event.
            auto action = std::move(g_fake->keyboard.front().action);
            g_fake->keyboard.pop_front();
            action();
        }
        g_fake->last_tick = now;
        return now;
    }
    static VOID WINAPI Sleep(DWORD ms) {
        g_fake->log.push_back("sleep " + std::to_string(ms));
        // Moves the clock without real waiting, so pauses before the wait shift its start tick but
        // not the event offsets, which count from that start.
        g_fake->tick += ms;
    }
    static VOID WINAPI OutputDebugStringA(LPCSTR text) { g_fake->log.push_back(std::string("debug ") + text); }
    static void __stdcall Out32(short port, short value) {
        if (static_cast<uint16_t>(port) != 0x60) g_fake->wrong_port = true;
        ++g_fake->data_writes;
        char text[16];
        // Going through uint16_t stops sign extension: a short of -1 prints as FFFF, not FFFFFFFF.
        std::snprintf(text, sizeof text, "out %X", static_cast<unsigned>(static_cast<uint16_t>(value)));
        g_fake->log.push_back(text);
    }
};

class Ps2SeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        os::Win32().GetTickCount = Fakes::GetTickCount;
        os::Win32().Sleep = Fakes::Sleep;
        os::Win32().OutputDebugStringA = Fakes::OutputDebugStringA;
        SessionState& session = Session();
        session.SessionOpen = 1;
        session.Ps2.Out32 = Fakes::Out32;
        session.ModuleHandle = GetModuleHandleA(nullptr);
    }
    void TearDown() override {
        // These checks run after each test of the fixture: whatever the outcome, no hook may stay
        // installed, no exchange may stay marked as running, and no write may have gone to another
        // port.
        EXPECT_EQ(Session().Ps2.HookHandle, nullptr);
        EXPECT_FALSE(fake_.wrong_port);
        EXPECT_FALSE(Session().Ps2.ExchangeUnderWay.load());
        Session().SessionOpen = 0;
        Session().Ps2.Out32 = nullptr;
        if (window_ != nullptr) DestroyWindow(window_);
        g_fake = nullptr;
    }

    // The key reaches the hook while the wait's PeekMessageA of that pass
    // runs, as real keystrokes do: a message posted in the pass before is
    // dispatched to a window whose procedure presses the key.
    void PressDuringPass(uint32_t pass, uint8_t scan_code) {
        // Posting happens in the clock read of the pass before: for pass 4999 the event has offset
        // 4998, and the next PeekMessageA dispatches the message.
        fake_.keyboard.push_back({pass - 1, [=] { PostMessageA(window_, WM_APP, scan_code, 0); }});
    }
    static LRESULT CALLBACK PressingProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != WM_APP) return DefWindowProcA(hwnd, message, wParam, lParam);
        // The message's wParam carries the scan code; the hook gets 0 as its key code, which
        // affects only the debugger line.
        return KeyCaptureHook(HC_ACTION, 0, KeyDown(static_cast<uint8_t>(wParam)));
    }
    static HWND CreatePressingWindow() {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = PressingProcedure;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "KroPressingWindow";
        RegisterClassA(&window_class);
        // A message-only window is never shown and takes no keyboard input, yet it receives posted
        // messages, which is all PressDuringPass needs.
        return CreateWindowExA(0, window_class.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               window_class.hInstance, nullptr);
    }

    // The keyboard presses a key at offset ticks into the wait.
    void PressAt(uint32_t offset, uint8_t scan_code, WPARAM key_code = 0) {
        // Captures by value, since the action runs long after this function has returned. The hook
        // is called directly, so no real keystroke is involved.
        fake_.keyboard.push_back({offset, [=] { KeyCaptureHook(HC_ACTION, key_code, KeyDown(scan_code)); }});
    }
    void TypeAt(uint32_t offset, const std::vector<uint8_t>& scan_codes) {
        for (uint8_t scan_code : scan_codes) PressAt(offset, scan_code);
    }
    // Unsigned subtraction gives the right length even when the tick counter wrapped during the
    // wait.
    uint32_t WaitedTicks() const { return fake_.last_tick - fake_.wait_start; }
    Lines DebugLines() const {
        Lines lines;
        for (const std::string& entry : fake_.log) {
            // rfind from position 0 tests for the prefix only; substr(6) then cuts off "debug ".
            if (entry.rfind("debug ", 0) == 0) lines.push_back(entry.substr(6));
        }
        return lines;
    }

    const test::PlatformGuard platform_;
    // Tests with several cases reset this by assignment, so its address, and with it g_fake, stays
    // valid.
    FakePlatform fake_;
    HWND window_ = CreatePressingWindow();
};

constexpr uint8_t kOne = 0x02, kTwo = 0x03, kZ = 0x2C;

std::vector<uint8_t> Repeated(uint8_t scan_code, size_t count) { return std::vector<uint8_t>(count, scan_code); }

// The exact log fixes the order of writes and pauses: five prefix writes, the count, then each
// byte with its own pause and line. The clock is first read after all of that, so sending time
// does not use up the wait.
TEST_F(Ps2SeamTest, SendWritesPrefixCountAndDataWithTheirPausesThenWaits) {
    PressAt(1, kZ, 'Z');
    uint8_t data[] = {0x00, 0x10, 0xFF};
    uint32_t length = 3;
    EXPECT_EQ(KROPS2Data('<', data, &length), 0);
    EXPECT_EQ(fake_.log, (Lines{
        "out 20", "sleep 100", "out 20", "sleep 100", "out 20", "sleep 100", "out 20", "sleep 100",
        "out 20", "sleep 100", "out 3", "sleep 20",
        "out 0", "sleep 11", "debug Output data(0)=0",
        "out 10", "sleep 11", "debug Output data(1)=10",
        "out FF", "sleep 11", "debug Output data(2)=FF",
        "debug Output count=3", "wait", "debug Scan code2=2C , Ascii2=5A , char=Z",
    }));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(data[1], 0x10);
}

// 65538 is 0x10002, so the count written is 2 while all 65538 bytes follow. Entry 10 of the log is
// the count, after five write and pause pairs. The last byte has index 65537, or 0x10001, whose
// low byte is 1.
TEST_F(Ps2SeamTest, SendCountIsTheLow16BitsAndEveryByteGoesOut) {
    uint32_t length = 65536 + 2;
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    PressAt(1, kZ);
    EXPECT_EQ(KROPS2Data('<', data.data(), &length), 0);
    EXPECT_EQ(fake_.log[10], "out 2");
    EXPECT_EQ(fake_.data_writes, 5 + 1 + 65538u);
    const Lines lines = DebugLines();
    // The last line belongs to the key that ends the wait, so the send's own lines are counted
    // back from there.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Output data(65537)=1");
    EXPECT_EQ(lines[lines.size() - 2], "Output count=10002");
}

// The buffer's 0x77 must not appear in the log: a zero length still runs the whole exchange,
// including the wait.
TEST_F(Ps2SeamTest, SendOfLengthZeroWritesPrefixAndCountOnly) {
    PressAt(1, kZ, 'Z');
    uint8_t data[1] = {0x77};
    uint32_t length = 0;
    EXPECT_EQ(KROPS2Data('<', data, &length), 0);
    EXPECT_EQ(fake_.log, (Lines{
        "out 20", "sleep 100", "out 20", "sleep 100", "out 20", "sleep 100", "out 20", "sleep 100",
        "out 20", "sleep 100", "out 0", "sleep 20", "debug Output count=0", "wait",
        "debug Scan code2=2C , Ascii2=5A , char=Z",
    }));
}

// No key is scripted, so the wait runs to its 3000 tick limit and returns 4. The length keeps its
// 5, as a receive changes it only when it delivers.
TEST_F(Ps2SeamTest, ReceiveRequestsWithoutPauseAfterTheFifthWrite) {
    uint8_t data[433] = {};
    uint32_t length = 5;
    EXPECT_EQ(KROPS2Data('R', data, &length), 4);
    EXPECT_EQ(fake_.log, (Lines{"out 10", "sleep 100", "out 10", "sleep 100", "out 10", "sleep 100", "out 10",
                                "sleep 100", "out 10", "wait"}));
    EXPECT_EQ(WaitedTicks(), 3000u);
    EXPECT_EQ(length, 5u);
}

struct LimitCase {
    int operation;
    uint32_t terminator_pass;  // the pass of the wait in which 'Z' is recorded
    // The receive pauses 4 times 100 ticks before waiting. From 0xFFFFFFFF - 450 its wait
    // therefore starts 50 ticks below the top and wraps soon after.
    uint32_t start_tick;
    int result;
    uint32_t waited;
};

// The expected order within a pass is messages, clock, limit, terminator. A key of pass 4999 is
// seen at 4999 ticks and ends the send with 0; one of pass 5000 is recorded too, but the limit is
// tested first and gives 4. A pass of 0xFFFF lies beyond both limits, so no key arrives.
TEST_F(Ps2SeamTest, LimitIsTestedBeforeTheTerminatorAndSurvivesTheTickWrap) {
    ASSERT_NE(window_, nullptr);
    const LimitCase cases[] = {
        // A terminator in the last pass before the limit ends the wait...
        {'<', 4999, 1000, 0, 4999},
        {'R', 2999, 1000, 0, 2999},
        // ...one recorded in the pass where the limit runs out is a time-out.
        {'<', 5000, 1000, 4, 5000},
        {'R', 3000, 1000, 4, 3000},
        // Across the wrap of the tick counter the wait neither ends at once
        // nor runs on.
        {'<', 200, 0xFFFFFFFFu - 5600, 0, 200},
        {'R', 200, 0xFFFFFFFFu - 450, 0, 200},
        {'<', 0xFFFF, 0xFFFFFFFFu - 5600, 4, 5000},
        {'R', 0xFFFF, 0xFFFFFFFFu - 450, 4, 3000},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + " terminator in pass " + std::to_string(c.terminator_pass) +
                     " from tick " + std::to_string(c.start_tick));
        fake_ = FakePlatform{};
        fake_.tick = c.start_tick;
        PressDuringPass(c.terminator_pass, kZ);
        uint8_t data[433] = {};
        uint32_t length = 0;
        EXPECT_EQ(KROPS2Data(c.operation, data, &length), c.result);
        EXPECT_EQ(WaitedTicks(), c.waited);
    }
}

struct CountCase {
    size_t recorded;  // characters recorded, the last being 'Z'
    // The count the receive reports, three less than the characters recorded: 435 gives 432, and a
    // lone 'Z' gives -2.
    int32_t hook_count;
    uint32_t delivered;  // 0: nothing delivered, length untouched
};

// The result is 0 in every case, so only the length and the buffer tell whether anything was
// delivered. Delivery copies from the front of the capture: of 436 characters the first 433
// arrive, and the last three, 'Z' among them, are left out.
TEST_F(Ps2SeamTest, ReceiveDeliversOnlyFrom435Or436Recorded) {
    const CountCase cases[] = {
        {435, 432, 432}, {436, 433, 433}, {434, 431, 0}, {437, 434, 0}, {3, 0, 0}, {1, -2, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.recorded);
        fake_ = FakePlatform{};
        // Digits 1 and 2 in turn, so a shifted or short copy shows.
        for (size_t i = 0; i + 1 < c.recorded; ++i) PressAt(1, i % 2 ? kTwo : kOne);
        PressAt(2, kZ);
        // One byte longer than the largest delivery, so the check of data[c.delivered] catches a
        // copy that runs too far. When nothing is delivered the same check looks at the first
        // byte.
        uint8_t data[434];
        std::memset(data, 0xEE, sizeof data);
        uint32_t length = 7;
        EXPECT_EQ(KROPS2Data('R', data, &length), 0);
        EXPECT_EQ(DebugLines().back(), "Hook count=" + std::to_string(c.hook_count));
        const uint32_t expected_length = c.delivered ? c.delivered : 7;
        EXPECT_EQ(length, expected_length);
        for (uint32_t i = 0; i < c.delivered; ++i) ASSERT_EQ(data[i], i % 2 ? '2' : '1') << i;
        EXPECT_EQ(data[c.delivered], 0xEE);
    }
}

// The 'Z' ends the wait, but the receive then requires the last recorded character to be 'Z'. With
// '2' behind it the call returns 1 before any hook count is written and leaves the caller's length
// and buffer alone.
TEST_F(Ps2SeamTest, KeyDownAfterTheTerminatorFailsTheReceive) {
    TypeAt(1, Repeated(kOne, 435));
    PressAt(2, kZ);
    PressAt(2, kTwo, '2');  // recorded in the same pass, before the wait looks
    uint8_t data[433];
    std::memset(data, 0xEE, sizeof data);
    uint32_t length = 9;
    EXPECT_EQ(KROPS2Data('R', data, &length), 1);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(DebugLines().back(), "Scan code2=3 , Ascii2=32 , char=2");
}

// Of 2050 digits the first 2048 are stored. The 'Z' finds the buffer full and is not stored
// either, but it still marks the end, so the wait stops at tick 2 instead of running out.
TEST_F(Ps2SeamTest, CaptureStopsAt2048AndTheTerminatorStillEndsTheWait) {
    for (int operation : {'R', '<'}) {
        SCOPED_TRACE(operation);
        fake_ = FakePlatform{};
        TypeAt(1, Repeated(kOne, 2050));
        PressAt(2, kZ);
        uint8_t data[433] = {};
        uint32_t length = 0;
        // The receive fails, its last character recorded not being 'Z'.
        EXPECT_EQ(KROPS2Data(operation, data, &length), operation == '<' ? 0 : 1);
        EXPECT_EQ(WaitedTicks(), 2u);
        EXPECT_EQ(Session().Ps2.CaptureCount, 2048);  // sits right after the buffer
        EXPECT_EQ(std::string(reinterpret_cast<char*>(Session().Ps2.CaptureBuffer), kCaptureSize),
                  std::string(kCaptureSize, '1'));
        // Key-downs that no longer fit still write their line: 2050 digits and the 'Z' make 2051.
        // The send adds its count line.
        EXPECT_EQ(DebugLines().size(), (operation == '<' ? 1u : 0u) + 2051u);
    }
}

// The first call records 300 characters and the second 136. A count carried over would reach 436
// and deliver; starting afresh reports 136 - 3 = 133 and delivers nothing.
TEST_F(Ps2SeamTest, EachCallStartsWithAnEmptyCapture) {
    TypeAt(1, Repeated(kOne, 299));
    PressAt(2, kZ);
    uint8_t data[433] = {};
    uint32_t length = 3;
    ASSERT_EQ(KROPS2Data('R', data, &length), 0);
    fake_ = FakePlatform{};
    TypeAt(1, Repeated(kTwo, 135));  // 300 + 136 would make 436
    PressAt(2, kZ);
    EXPECT_EQ(KROPS2Data('R', data, &length), 0);
    EXPECT_EQ(DebugLines().back(), "Hook count=133");
    EXPECT_EQ(length, 3u);
    // The first call left a '1' at this index, so a zero shows that the buffer is cleared and not
    // just the count.
    EXPECT_EQ(Session().Ps2.CaptureBuffer[136], 0);
}

// The scan code picks the recorded character, and the key code only fills the line. A code outside
// the table records '0', an auto-repeat counts as another key-down, and a key-up is swallowed
// without a record. No case sends 'Z', so each ends in the time-out, 4.
TEST_F(Ps2SeamTest, HookRecordsKeyDownsByScanCodeAlone) {
    struct HookCase {
        const char* name;
        LPARAM lparam;
        WPARAM wparam;
        const char* recorded;  // nullptr: nothing
        const char* line;
    };
    const HookCase cases[] = {
        {"digit", KeyDown(0x0B), '0', "0", "Scan code2=B , Ascii2=30 , char=0"},
        {"letter", KeyDown(0x21), 'F', "F", "Scan code2=21 , Ascii2=46 , char=F"},
        {"outside the table", KeyDown(0x1C), VK_RETURN, "0", "Scan code2=1C , Ascii2=D , char=\r"},
        {"auto-repeat, extended", KeyDown(0x30) | 1 << 30 | 1 << 24, 0x142, "B", "Scan code2=30 , Ascii2=42 , char=B"},
        {"key-up", KeyUp(0x02), '1', nullptr, nullptr},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake_ = FakePlatform{};
        fake_.keyboard.push_back({1, [&] {
            EXPECT_EQ(KeyCaptureHook(HC_ACTION, c.wparam, c.lparam), 1);
        }});
        uint8_t data[1] = {};
        uint32_t length = 0;
        EXPECT_EQ(KROPS2Data('R', data, &length), 4);
        EXPECT_EQ(Session().Ps2.CaptureCount, c.recorded ? 1 : 0);
        if (c.recorded) {
            EXPECT_EQ(Session().Ps2.CaptureBuffer[0], c.recorded[0]);
        }
        EXPECT_EQ(DebugLines(), c.line ? Lines{c.line} : Lines{});
    }
}

// The capture is filled beforehand so that a reset or an added character would show. Even kZ must
// leave CaptureDone at 0.
TEST_F(Ps2SeamTest, WithNoExchangeUnderWayTheHookSwallowsAndRecordsNothing) {
    // As in another process, whose copy of the library runs no exchange.
    Session().Ps2.CaptureCount = 5;
    std::memcpy(Session().Ps2.CaptureBuffer, "12345", 5);
    Session().Ps2.CaptureDone.store(0);
    for (LPARAM lparam : {KeyDown(0x02), KeyDown(kZ), KeyUp(0x02), KeyDown(0x1E) | 1 << 30}) {
        EXPECT_EQ(KeyCaptureHook(HC_ACTION, 'P', lparam), 1);
    }
    EXPECT_EQ(KeyCaptureHook(3, 'P', KeyDown(0x02)), 1);  // any code of 0 or more
    // By the Windows hook rules a negative code must go to the next hook without being handled.
    EXPECT_EQ(KeyCaptureHook(-1, 'P', KeyDown(0x02)), 0);  // passed on; nothing below
    EXPECT_EQ(fake_.log, Lines{});
    EXPECT_EQ(Session().Ps2.CaptureCount, 5);
    // The sixth byte is where the next character would have been stored.
    EXPECT_EQ(std::memcmp(Session().Ps2.CaptureBuffer, "12345\0", 6), 0);
    EXPECT_EQ(Session().Ps2.CaptureDone.load(), 0);
}

// The nested calls run from a clock read in the middle of the outer wait. Had either one reset the
// capture, only 335 + 1 characters would remain, too few to deliver; with all 436 kept, 433
// arrive.
TEST_F(Ps2SeamTest, NestedCallIsRefusedAndTouchesNeitherHookNorCapture) {
    // Neither -1 is a result the test expects, so the checks for 1 also prove that the action ran.
    int inner_send = -1, inner_receive = -1;
    HHOOK hook_before = nullptr, hook_after = nullptr;
    uint8_t inner[433];
    std::memset(inner, 0xEE, sizeof inner);
    uint32_t inner_length = 2;
    TypeAt(1, Repeated(kOne, 100));
    fake_.keyboard.push_back({2, [&] {
        // As a window procedure that the wait dispatches would.
        hook_before = Session().Ps2.HookHandle;
        inner_send = KROPS2Data('<', inner, &inner_length);
        inner_receive = KROPS2Data('R', inner, &inner_length);
        hook_after = Session().Ps2.HookHandle;
    }});
    TypeAt(3, Repeated(kTwo, 335));
    PressAt(4, kZ);
    uint8_t data[433] = {};
    uint32_t length = 0;
    EXPECT_EQ(KROPS2Data('R', data, &length), 0);
    EXPECT_EQ(inner_send, 1);
    EXPECT_EQ(inner_receive, 1);
    EXPECT_EQ(hook_after, hook_before);
    EXPECT_EQ(inner_length, 2u);
    EXPECT_EQ(inner[0], 0xEE);
    EXPECT_EQ(length, 433u);  // 100 + 335 + 1 recorded: nothing was reset
    // The last digit before the nested calls and the first one after them lie side by side, so
    // nothing was lost or added between.
    EXPECT_EQ(data[99], '1');
    EXPECT_EQ(data[100], '2');
    // The nested calls wrote nothing to the port and no line.
    EXPECT_EQ(fake_.data_writes, 5u);
}

// Each case breaks one precondition and keeps the others, so each refusal is tested by itself, for
// both operations. The log is not reset between cases, so a write or line from any of them would
// show.
TEST_F(Ps2SeamTest, RefusedCallsTouchNothing) {
    struct RefusedCase {
        const char* name;
        uint8_t session_open;
        bool port_write;
        bool data;
        bool length;
    };
    const RefusedCase cases[] = {
        {"no session", 0, true, true, true},
        {"serial-mode session", 1, false, true, true},
        {"null data", 1, true, false, true},
        {"null length", 1, true, true, false},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session().SessionOpen = c.session_open;
        Session().Ps2.Out32 = c.port_write ? Fakes::Out32 : nullptr;
        // A value other than 0, so that a refused call which cleared the capture would be noticed.
        Session().Ps2.CaptureCount = 3;
        uint8_t data[4] = {9, 9, 9, 9};
        uint32_t length = 4;
        for (int operation : {'<', 'R'}) {
            EXPECT_EQ(KROPS2Data(operation, c.data ? data : nullptr, c.length ? &length : nullptr), 1);
        }
        EXPECT_EQ(fake_.log, Lines{});
        EXPECT_EQ(fake_.data_writes, 0u);
        EXPECT_EQ(Session().Ps2.HookHandle, nullptr);
        EXPECT_EQ(Session().Ps2.CaptureCount, 3);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(data[0], 9);
    }
    Session().Ps2.Out32 = Fakes::Out32;
}

// The three results stand for the ways out of a receive: 435 digits and 'Z' give 0, a key after
// 'Z' gives 1, and no 'Z' at all gives 4.
TEST_F(Ps2SeamTest, HookIsInstalledForTheWaitAndRemovedOnEveryWayOut) {
    std::vector<bool> installed;
    for (int result : {0, 1, 4}) {
        SCOPED_TRACE(result);
        fake_ = FakePlatform{};
        // Looks at tick 1, before the keys of tick 2 can end the wait. The final comparison needs
        // three entries, so it also fails if one of the actions did not run.
        fake_.keyboard.push_back({1, [&] { installed.push_back(Session().Ps2.HookHandle != nullptr); }});
        if (result == 0) TypeAt(2, Repeated(kOne, 435));
        if (result != 4) PressAt(2, kZ);
        if (result == 1) PressAt(2, kOne);
        uint8_t data[433] = {};
        uint32_t length = 0;
        EXPECT_EQ(KROPS2Data('R', data, &length), result);
        EXPECT_EQ(Session().Ps2.HookHandle, nullptr);
    }
    EXPECT_EQ(installed, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace kro
