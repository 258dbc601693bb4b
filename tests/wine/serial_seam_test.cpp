// The serial transport's Win32 backend against a scripted driver: paths no
// real port can show (a refused SetCommState, I/O still pending, the tick
// counter about to wrap) and the exact arguments the library hands to the
// driver. The transport's own rules above the backend are tested natively
// (tests/native/transport_seam_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KROLib.h"
#include "os/win32_calls.h"
#include "platform_guard.h"
#include "serial/serial_port.h"
#include "session/session_state.h"

namespace kro {
namespace {

HANDLE const kFakePort = reinterpret_cast<HANDLE>(0x4242);

// What the fake platform does and what it saw. One instance per test.
struct FakeDriver {
    // behaviour
    BOOL get_comm_state = TRUE;
    BOOL set_comm_state = TRUE;
    BYTE reported_parity = EVENPARITY;
    DWORD queued = 0;            // cbInQue reported by ClearCommError
    bool io_pending = false;     // WriteFile/ReadFile start pending
    int polls_until_done = -1;   // -1: a pending I/O never completes
    DWORD tick_base = 0;         // added to the real tick count

    // record
    std::vector<std::string> calls;
    std::vector<std::string> debug_lines;
    std::string opened_path;
    DWORD open_access = 0, open_share = 1, open_disposition = 0, open_flags = 0;
    DWORD setup_in = 0, setup_out = 0;
    COMMTIMEOUTS timeouts{};
    DCB applied{};
    int polls = 0;
    std::vector<DWORD> waits;  // the bounds of the waits for a pending transfer
    bool cancelled = false;
    bool awaited_after_cancel = false;
};

FakeDriver* g_fake = nullptr;

struct Calls {
    static HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                                     DWORD flags, HANDLE) {
        g_fake->calls.push_back("CreateFileA");
        g_fake->opened_path = path;
        g_fake->open_access = access;
        g_fake->open_share = share;
        g_fake->open_disposition = disposition;
        g_fake->open_flags = flags;
        return kFakePort;
    }
    // A close and a debugger line may each change the thread's last error.
    static BOOL WINAPI CloseHandle(HANDLE) {
        SetLastError(ERROR_SUCCESS);
        return g_fake->calls.push_back("CloseHandle"), TRUE;
    }
    static BOOL WINAPI SetupComm(HANDLE, DWORD in, DWORD out) {
        g_fake->setup_in = in;
        g_fake->setup_out = out;
        return TRUE;
    }
    static BOOL WINAPI SetCommTimeouts(HANDLE, LPCOMMTIMEOUTS t) { return g_fake->timeouts = *t, TRUE; }
    static BOOL WINAPI GetCommState(HANDLE, LPDCB dcb) {
        // A driver record with flow control and odd extras set, to show
        // which fields the library keeps.
        std::memset(dcb, 0, sizeof *dcb);
        dcb->DCBlength = sizeof *dcb;
        dcb->BaudRate = 1200;
        dcb->ByteSize = 7;
        dcb->Parity = g_fake->reported_parity;
        dcb->StopBits = TWOSTOPBITS;
        dcb->fOutX = 1;
        dcb->fInX = 1;
        dcb->fOutxCtsFlow = 1;
        dcb->fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb->XonChar = 0x21;
        dcb->EvtChar = 0x7E;
        return g_fake->get_comm_state;
    }
    static BOOL WINAPI SetCommState(HANDLE, LPDCB dcb) {
        g_fake->applied = *dcb;
        if (!g_fake->set_comm_state) SetLastError(ERROR_GEN_FAILURE);
        return g_fake->set_comm_state;
    }
    static BOOL WINAPI PurgeComm(HANDLE, DWORD) { return g_fake->calls.push_back("PurgeComm"), TRUE; }
    static BOOL WINAPI ClearCommError(HANDLE, LPDWORD, LPCOMSTAT status) {
        if (status) status->cbInQue = g_fake->queued;
        return TRUE;
    }
    static BOOL WINAPI Transfer(HANDLE, DWORD length, LPDWORD done, const char* name) {
        g_fake->calls.push_back(name);
        if (g_fake->io_pending) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        *done = length;
        return TRUE;
    }
    static BOOL WINAPI WriteFile(HANDLE port, LPCVOID, DWORD length, LPDWORD done, LPOVERLAPPED) {
        return Transfer(port, length, done, "WriteFile");
    }
    static BOOL WINAPI ReadFile(HANDLE port, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED) {
        std::memset(buffer, 'r', length);  // as a driver fills the buffer
        return Transfer(port, length, done, "ReadFile");
    }
    static BOOL WINAPI GetOverlappedResult(HANDLE, LPOVERLAPPED, LPDWORD done, BOOL wait) {
        if (wait) {
            g_fake->calls.push_back("GetOverlappedResult(wait)");
            g_fake->awaited_after_cancel = g_fake->cancelled;
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        ++g_fake->polls;
        if (g_fake->polls_until_done >= 0 && g_fake->polls >= g_fake->polls_until_done) {
            *done = 3;
            return TRUE;
        }
        return FALSE;
    }
    // A transfer that is to complete ends the wait at once; one that never
    // does keeps it for its whole bound, as a driver would.
    static DWORD WINAPI WaitForSingleObject(HANDLE, DWORD ms) {
        g_fake->waits.push_back(ms);
        if (g_fake->polls_until_done >= 0) return WAIT_OBJECT_0;
        ::Sleep(ms);
        return WAIT_TIMEOUT;
    }
    static BOOL WINAPI CancelIo(HANDLE) {
        g_fake->calls.push_back("CancelIo");
        g_fake->cancelled = true;
        return TRUE;
    }
    static DWORD WINAPI GetLastError() { return ::GetLastError(); }
    static BOOL WINAPI FlushFileBuffers(HANDLE) { return g_fake->calls.push_back("FlushFileBuffers"), TRUE; }
    static DWORD WINAPI GetTickCount() { return ::GetTickCount() + g_fake->tick_base; }
    static VOID WINAPI OutputDebugStringA(LPCSTR text) {
        SetLastError(ERROR_SUCCESS);
        g_fake->debug_lines.push_back(text);
    }
};

class SeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake_;
        os::Win32Calls& calls = os::Win32();
        calls.CreateFileA = Calls::CreateFileA;
        calls.CloseHandle = Calls::CloseHandle;
        calls.SetupComm = Calls::SetupComm;
        calls.SetCommTimeouts = Calls::SetCommTimeouts;
        calls.GetCommState = Calls::GetCommState;
        calls.SetCommState = Calls::SetCommState;
        calls.PurgeComm = Calls::PurgeComm;
        calls.ClearCommError = Calls::ClearCommError;
        calls.WriteFile = Calls::WriteFile;
        calls.ReadFile = Calls::ReadFile;
        calls.GetOverlappedResult = Calls::GetOverlappedResult;
        calls.CancelIo = Calls::CancelIo;
        calls.WaitForSingleObject = Calls::WaitForSingleObject;
        calls.GetLastError = Calls::GetLastError;
        calls.FlushFileBuffers = Calls::FlushFileBuffers;
        calls.GetTickCount = Calls::GetTickCount;
        calls.OutputDebugStringA = Calls::OutputDebugStringA;
    }
    void TearDown() override {
        CloseKROService();  // on the fake driver still
        g_fake = nullptr;
    }
    const test::PlatformGuard platform_;
    FakeDriver fake_;
};

TEST_F(SeamTest, OpenConfiguresThePortAsTheReaderNeeds) {
    ASSERT_EQ(OpenKROService(50, "COM3", "115200", "Odd"), 0);
    EXPECT_EQ(fake_.opened_path, "\\\\.\\COM3");
    EXPECT_STREQ(Session().Serial.DevicePath, "\\\\.\\COM3");
    EXPECT_STREQ(Session().Serial.PortName, "COM3");  // as given, for the firmware update's reopening
    EXPECT_EQ(fake_.open_access, 0xC0000000u);
    EXPECT_EQ(fake_.open_share, 0u);
    EXPECT_EQ(fake_.open_disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(fake_.open_flags, 0x40000080u);
    EXPECT_EQ(fake_.setup_in, 2048u);
    EXPECT_EQ(fake_.setup_out, 2048u);
    EXPECT_EQ(fake_.timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(fake_.timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(fake_.timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(fake_.timeouts.WriteTotalTimeoutMultiplier, 50u);
    EXPECT_EQ(fake_.timeouts.WriteTotalTimeoutConstant, 2000u);

    const DCB& line = fake_.applied;
    EXPECT_EQ(line.BaudRate, 115200u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, ODDPARITY);
    EXPECT_EQ(line.StopBits, ONESTOPBIT);
    EXPECT_EQ(line.fBinary, 1u);
    EXPECT_EQ(line.fParity, 1u);
    EXPECT_EQ(line.fOutX, 0u);
    // What the driver reported otherwise stays.
    EXPECT_EQ(line.fInX, 1u);
    EXPECT_EQ(line.fOutxCtsFlow, 1u);
    EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(line.XonChar, 0x21);
    EXPECT_EQ(line.EvtChar, 0x7E);

    EXPECT_TRUE(fake_.debug_lines.empty());
}

TEST_F(SeamTest, ParityTextOutsideTheThreeWordsKeepsTheDriversParity) {
    struct Case {
        const char* text;
        BYTE parity;
    };
    for (const Case c : {Case{"None", NOPARITY}, Case{"Even", EVENPARITY}, Case{"none", MARKPARITY},
                         Case{"Odd ", MARKPARITY}, Case{"EVEN", MARKPARITY}}) {
        fake_.reported_parity = MARKPARITY;
        ASSERT_EQ(OpenKROService(50, "COM3", "9600", c.text), 0);
        EXPECT_EQ(fake_.applied.Parity, c.parity) << c.text;
        CloseKROService();
    }
}

TEST_F(SeamTest, RefusedLineSettingsCloseThePortAgain) {
    fake_.set_comm_state = FALSE;
    EXPECT_EQ(OpenKROService(50, "COM7", "abc", "None"), 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));  // SetCommState's, past the line and the close
    EXPECT_EQ(fake_.applied.BaudRate, 0u);  // no digits
    EXPECT_EQ(fake_.debug_lines, std::vector<std::string>{"SetCommState Failed"});
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"CreateFileA", "CloseHandle"}));
    EXPECT_EQ(Session().Serial.Port.Handle, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(Session().Serial.DevicePath, "\\\\.\\COM7");  // kept, as the port was opened
    fake_.set_comm_state = TRUE;
    EXPECT_EQ(OpenKROService(50, "COM7", "9600", "None"), 0);
}

TEST_F(SeamTest, PortNameLengthIsBoundedByTheDevicePathBuffer) {
    const std::string fits(123, 'P');
    ASSERT_EQ(OpenKROService(50, fits.c_str(), "9600", "None"), 0);
    EXPECT_EQ(fake_.opened_path, "\\\\.\\" + fits);
    CloseKROService();

    fake_.calls.clear();
    const std::string too_long(124, 'Q');
    EXPECT_EQ(OpenKROService(50, too_long.c_str(), "9600", "None"), 1);
    EXPECT_TRUE(fake_.calls.empty());  // nothing truncated was opened
    EXPECT_EQ(fake_.debug_lines, std::vector<std::string>{"Can't open RS-232 port"});
    EXPECT_EQ(std::string(Session().Serial.DevicePath), "\\\\.\\" + fits);
    EXPECT_EQ(std::string(Session().Serial.PortName), fits);
}

TEST_F(SeamTest, PendingWriteEndsAfterOneSecondEvenAcrossTheTickWrap) {
    ASSERT_EQ(OpenKROService(50, "COM3", "9600", "None"), 0);
    fake_.calls.clear();
    fake_.io_pending = true;
    for (const DWORD wrap_in_ms : {DWORD{0}, DWORD{300}}) {  // 0: no wrap; else the counter wraps this far in
        fake_.tick_base = wrap_in_ms ? 0xFFFFFFFFu - ::GetTickCount() - wrap_in_ms : 0;
        const DWORD base = wrap_in_ms;
        fake_.calls.clear();
        fake_.debug_lines.clear();
        fake_.cancelled = fake_.awaited_after_cancel = false;
        fake_.polls = 0;
        fake_.waits.clear();
        const uint8_t frame[7] = {0x1B, 0x42, 0x40, 0, 0, 0x9D, 0x0D};
        const DWORD start = ::GetTickCount();
        SendFrame(Session().Serial, frame, 7);
        const DWORD took = ::GetTickCount() - start;
        EXPECT_GE(took, 990u) << base;
        EXPECT_LE(took, 1100u) << base;
        EXPECT_EQ(fake_.debug_lines, std::vector<std::string>{"message::Read Timerout..."});
        // The write is cancelled and its end awaited before the flush.
        EXPECT_EQ(fake_.calls, (std::vector<std::string>{"PurgeComm", "WriteFile", "CancelIo",
                                                         "GetOverlappedResult(wait)", "FlushFileBuffers"}));
        EXPECT_TRUE(fake_.awaited_after_cancel);
        // The wait blocks for the time left; a poll that spun would count
        // in the hundreds of thousands. A few more where the tick counter
        // lags the sleep by a millisecond or two.
        EXPECT_LT(fake_.polls, 100) << ::testing::PrintToString(fake_.waits);
        ASSERT_FALSE(fake_.waits.empty());
        EXPECT_GE(fake_.waits.front(), 1000u) << "the first wait takes the whole bound";
    }
}

TEST_F(SeamTest, PendingWriteThatCompletesIsNotCancelled) {
    ASSERT_EQ(OpenKROService(50, "COM3", "9600", "None"), 0);
    fake_.calls.clear();
    fake_.io_pending = true;
    fake_.polls_until_done = 5;
    const uint8_t frame[7] = {};
    SendFrame(Session().Serial, frame, 7);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"PurgeComm", "WriteFile", "FlushFileBuffers"}));
    EXPECT_TRUE(fake_.debug_lines.empty());
}

TEST_F(SeamTest, PendingReadIsCancelledAndReportsNothing) {
    ASSERT_EQ(OpenKROService(50, "COM3", "9600", "None"), 0);
    fake_.io_pending = true;
    fake_.queued = 10;
    for (const DWORD wrap_in_ms : {DWORD{0}, DWORD{250}}) {  // 250: wraps inside the poll
        fake_.tick_base = wrap_in_ms ? 0xFFFFFFFFu - ::GetTickCount() - wrap_in_ms : 0;
        fake_.calls.clear();
        fake_.cancelled = fake_.awaited_after_cancel = false;
        fake_.polls = 0;
        uint8_t buffer[2048];
        uint32_t count = 1234;
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(ReadReply(Session().Serial, buffer, &count, 200), ReplyRead::kRead);
        const DWORD took = ::GetTickCount() - start;
        EXPECT_GE(took, 390u) << wrap_in_ms;  // the 200 ms sleep, then up to 200 ms of polling
        EXPECT_LE(took, 500u) << wrap_in_ms;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(fake_.calls, (std::vector<std::string>{"ReadFile", "CancelIo", "GetOverlappedResult(wait)"}));
        EXPECT_TRUE(fake_.awaited_after_cancel);
        EXPECT_LT(fake_.polls, 100) << "the wait blocks for its bound; no poll spins";
        const uint8_t zeros[2048] = {};
        EXPECT_EQ(std::memcmp(buffer, zeros, sizeof buffer), 0);
    }
}

}  // namespace
}  // namespace kro
