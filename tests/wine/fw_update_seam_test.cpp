// KROFWUpdate with every port and timing call traced on its way to the real
// port: the Windows calls of each step and pause, which handle each call
// gets, and the records applied. How each failing step and a broken stream
// end is tested natively on the platform seam above these calls
// (tests/native/transport_seam_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "flow_control.h"
#include "KROLib.h"
#include "loader_script.h"
#include "os/win32_calls.h"
#include "platform_guard.h"
#include "rig_ports.h"
#include "session/session_state.h"
#include "temp_image.h"
#include "transmit_rig.h"

namespace kro {
namespace {

using test::Bytes;
using test::HostPort;
using Trace = std::vector<std::string>;

// Collects the calls of one update as text lines and gives handles stable names, because raw
// handle values differ from run to run and could not be compared with an expected list.
struct Tracer {
    Trace calls;
    std::map<HANDLE, std::string> names;
    // Counts ports opened successfully while tracing. The image and failed opens take no number,
    // so the first reopened port is "h1".
    int opened = 0;
    // The whole record of the latest SetCommState call. The text line shows only four of its
    // fields, so flow control has to be checked here.
    DCB last_applied{};

    std::string Name(HANDLE handle) {
        // Looks up with find rather than operator[], so asking about an unknown handle does not
        // add an empty name for it.
        const auto found = names.find(handle);
        return found != names.end() ? found->second : "invalid";
    }
    void Record(const std::string& text) { calls.push_back(text); }
};

// The traced calls are plain static functions with no context argument, so they reach the running
// test's tracer through this pointer. It must be set before any of them runs.
Tracer* g_tracer = nullptr;

std::string Hex(const void* bytes, DWORD size) {
    std::string text;
    // Room for two digits and the terminating zero: bytes 0x1B 0x42 give "1B42".
    char digits[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<const uint8_t*>(bytes)[i]);
        text += digits;
    }
    return text;
}

const os::Win32Calls& Real() { return os::RealWin32(); }

// Replacements for the Windows calls. Each records its line before passing the call on, so a call
// that fails is still in the trace at its place.
struct Traced {
    static HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE templ) {
        char text[160];
        std::snprintf(text, sizeof text, "CreateFileA %s %lX %lu %lX", path, access, share, flags);
        g_tracer->Record(text);
        const HANDLE handle = Real().CreateFileA(path, access, share, security, disposition, flags, templ);
        const bool port = std::strncmp(path, "\\\\.\\", 4) == 0;
        // CloseHandle leaves the old name in the map. Windows may give a closed handle's value out
        // again, and this assignment then replaces the stale name with the new one.
        if (handle != INVALID_HANDLE_VALUE)
            g_tracer->names[handle] = port ? "h" + std::to_string(++g_tracer->opened) : "image";
        return handle;
    }
    static BOOL WINAPI CloseHandle(HANDLE handle) {
        g_tracer->Record("CloseHandle " + g_tracer->Name(handle));
        return Real().CloseHandle(handle);
    }
    static BOOL WINAPI GetCommState(HANDLE handle, LPDCB dcb) {
        g_tracer->Record("GetCommState " + g_tracer->Name(handle));
        return Real().GetCommState(handle, dcb);
    }
    static BOOL WINAPI SetCommState(HANDLE handle, LPDCB dcb) {
        char text[96];
        std::snprintf(text, sizeof text, "SetCommState %s %lu %u %u %u", g_tracer->Name(handle).c_str(),
                      dcb->BaudRate, dcb->ByteSize, dcb->Parity, dcb->StopBits);
        g_tracer->Record(text);
        // Copied before the real call, so it holds what the library asked for even if the port
        // refuses it.
        g_tracer->last_applied = *dcb;
        return Real().SetCommState(handle, dcb);
    }
    static BOOL WINAPI SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
        char text[96];
        std::snprintf(text, sizeof text, "SetCommTimeouts %s write %lu+%lu", g_tracer->Name(handle).c_str(),
                      timeouts->WriteTotalTimeoutConstant, timeouts->WriteTotalTimeoutMultiplier);
        g_tracer->Record(text);
        return Real().SetCommTimeouts(handle, timeouts);
    }
    static BOOL WINAPI PurgeComm(HANDLE handle, DWORD flags) {
        g_tracer->Record("PurgeComm " + g_tracer->Name(handle) + " " + std::to_string(flags));
        return Real().PurgeComm(handle, flags);
    }
    static BOOL WINAPI WriteFile(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
        // "ovl" or "sync" tells whether the write was overlapped, which separates the session's
        // own handle from the blocking one used for streaming.
        g_tracer->Record("WriteFile " + g_tracer->Name(handle) + (overlapped ? " ovl " : " sync ") + Hex(bytes, size));
        // Writes and flushes go on to the transmit rig, not straight to Windows, since installing
        // these functions displaces the rig's own entries in the table.
        return test::TransmitRig::WriteFile(handle, bytes, size, written, overlapped);
    }
    static BOOL WINAPI FlushFileBuffers(HANDLE handle) {
        g_tracer->Record("FlushFileBuffers " + g_tracer->Name(handle));
        return test::TransmitRig::FlushFileBuffers(handle);
    }
    static BOOL WINAPI ReadFile(HANDLE handle, LPVOID bytes, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
        // Only blocking reads are recorded, which is how the image is read. Overlapped reads pass
        // through without a line, so the expected traces list none.
        if (overlapped == nullptr) g_tracer->Record("ReadFile " + g_tracer->Name(handle));
        return Real().ReadFile(handle, bytes, size, got, overlapped);
    }
    static VOID WINAPI Sleep(DWORD ms) {
        g_tracer->Record("Sleep " + std::to_string(ms));
        // The pause really happens, so the simulated reader sees the library's true timing.
        Real().Sleep(ms);
    }
};

std::string DevicePath() { return std::string("\\\\.\\") + HostPort(); }

std::string HexOf(const Bytes& bytes) { return Hex(bytes.data(), static_cast<DWORD>(bytes.size())); }

// The calls of one SendFrame, and of KROFWVer's exchange.
Trace SendFrameCalls(const std::string& handle, const Bytes& frame) {
    // 15 is all four PurgeComm flags, 1 + 2 + 4 + 8: pending reads and writes are aborted and both
    // buffers emptied before the frame goes out.
    return {"PurgeComm " + handle + " 15", "WriteFile " + handle + " ovl " + HexOf(frame), "FlushFileBuffers " + handle};
}

std::string Joined(const Trace& trace) {
    std::string text;
    for (const std::string& call : trace) text += call + "\n";
    return text;
}

void Append(Trace& trace, const Trace& more) { trace.insert(trace.end(), more.begin(), more.end()); }

Trace AskLoaderCalls(const std::string& handle) {
    // The loader is asked twice, 50 ms apart. The purge that opens the second frame drops any
    // answer to the first, and the 200 ms wait is for the second answer.
    Trace trace = SendFrameCalls(handle, test::wire::kFrameE);
    trace.push_back("Sleep 50");
    Append(trace, SendFrameCalls(handle, test::wire::kFrameE));
    trace.push_back("Sleep 200");
    return trace;
}

// From the reopening to the restore, on the old handle `from`, the new
// blocking one being `to`; the image is one line "L1" and the closing
// answer ends in '7'.
Trace ReopenToRestoreCalls(const std::string& from, const std::string& to, const std::string& restored) {
    // The settings are read before the old handle closes, and that handle closes before the port
    // is opened again with share mode 0, which admits no second opener. Flags 0 make the new
    // handle blocking. Its write limit is 1000 ms plus 1 ms per byte, so 1002 ms for "L1".
    Trace trace = {
        "GetCommState " + from,
        "CloseHandle " + from,
        "CreateFileA " + DevicePath() + " C0000000 0 0",
        "SetCommState " + to + " 115200 8 0 0",
        "SetCommTimeouts " + to + " write 1000+1",
        "Sleep 100",
        "WriteFile " + to + " sync " + HexOf(test::wire::kFrameB),
        "Sleep 300",
        "ReadFile image",
        "WriteFile " + to + " sync " + HexOf(test::BytesOf("L1")),
        "CloseHandle image",
        "FlushFileBuffers " + to,
        "Sleep 20",
    };
    Append(trace, AskLoaderCalls(to));
    // The 'F' frame goes out while the port is still at 115200. Timeouts and line settings are
    // restored after it, and `to` is not closed because the session keeps it.
    Append(trace, {"Sleep 100", "WriteFile " + to + " sync " + HexOf(test::wire::kFrameF), "Sleep 100",
                   "SetCommTimeouts " + to + " write 2000+50", "SetCommState " + to + " " + restored});
    return trace;
}

class FirmwareUpdateSeamTest : public ::testing::Test {
protected:
    static test::ReaderSim& Sim() {
        static test::ReaderSim* sim = new test::ReaderSim();
        return *sim;
    }

    void SetUp() override {
        // Ends any session left open before the simulator is reset and the rig attached, so the
        // new session starts on a clean line.
        CloseKROService();
        Sim().Reset();
        test::TransmitRig::Attach(Sim());
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, HostPort(), "9600", "None"), 0);
        // The session was opened before tracing began, so its handle is named by hand. `opened`
        // stays 0.
        tracer_.names[Session().Serial.Port.Handle] = "h0";
    }

    void TearDown() override {
        // Tracing has ended by now: the guard in TracedUpdate went out of scope there, so closing
        // the session does not reach a traced call with a null tracer.
        g_tracer = nullptr;
        CloseKROService();
        Sim().Reset();
    }

    // Shared for reading only: nobody writes the image while it streams.
    std::string ImageOpenCall() const { return std::string("CreateFileA ") + image_.path() + " 80000000 1 80"; }

    int TracedUpdate() {
        // Declared before the table is changed, so that the traced entries last only for this one
        // call, whichever way it returns.
        const test::PlatformGuard untraced_after;
        g_tracer = &tracer_;
        os::Win32Calls& calls = os::Win32();
        calls.CreateFileA = Traced::CreateFileA;
        calls.CloseHandle = Traced::CloseHandle;
        calls.GetCommState = Traced::GetCommState;
        calls.SetCommState = Traced::SetCommState;
        calls.SetCommTimeouts = Traced::SetCommTimeouts;
        calls.PurgeComm = Traced::PurgeComm;
        calls.WriteFile = Traced::WriteFile;
        calls.FlushFileBuffers = Traced::FlushFileBuffers;
        calls.ReadFile = Traced::ReadFile;
        calls.Sleep = Traced::Sleep;
        return KROFWUpdate(image_.path());
    }

    // The reader of a direct-path update that runs to the end.
    void ScriptDirectPath() {
        // The script object is gone before the update runs; the steps it sets up stay with the
        // simulator.
        test::LoaderScript script(Sim());
        script.EnterDirectly();
        script.StreamAndClose(test::BytesOf("L1"), test::LoaderAnswer('7'));
    }

    Tracer tracer_;
    // Three bytes in the file, two on the wire: the line end is stripped, so the traces expect
    // "L1".
    const test::TempImage image_{"fw_update_seam_test.img", "L1\n"};
};

// The version answer lets the update enter the loader on the session's own handle, so the port is
// reopened just once, from h0 to h1.
TEST_F(FirmwareUpdateSeamTest, DirectPathStepsPausesAndHandles) {
    ScriptDirectPath();
    ASSERT_EQ(TracedUpdate(), 0) << Joined(tracer_.calls);

    Trace expected = {ImageOpenCall(), "GetCommState h0"};
    Append(expected, SendFrameCalls("h0", test::wire::kVersionFrame));
    expected.push_back("Sleep 200");
    // This purge stands alone after the version wait; the loader entry frame then brings its own,
    // so two purges in a row are expected.
    expected.push_back("PurgeComm h0 15");
    Append(expected, SendFrameCalls("h0", test::wire::kLoaderEntry));
    Append(expected, ReopenToRestoreCalls("h0", "h1", "9600 8 0 0"));
    // Comparing whole lists also catches an extra, missing or reordered call.
    EXPECT_EQ(tracer_.calls, expected);
    EXPECT_EQ(tracer_.Name(Session().Serial.Port.Handle), "h1");
    EXPECT_EQ(Session().SessionOpen, 1);
}

TEST_F(FirmwareUpdateSeamTest, ReconnectPathReopensTheSessionOnItsOwnPort) {
    test::LoaderScript script(Sim());
    // The version frame gets no answer, which forces the reconnect. The loader's answer ending in
    // 0x00 then makes the update send the loader entry frame; another last byte would skip it.
    script.Then(test::wire::kVersionFrame).AskLoader(test::LoaderAnswer(0x00)).Then(test::wire::kLoaderEntry);
    script.StreamAndClose(test::BytesOf("L1"), test::LoaderAnswer('7'));
    ASSERT_EQ(TracedUpdate(), 0) << Joined(tracer_.calls);

    Trace expected = {ImageOpenCall(), "GetCommState h0"};
    Append(expected, SendFrameCalls("h0", test::wire::kVersionFrame));
    // The first reopening is overlapped again (40000080), with the session's usual timeouts but at
    // 115200. The blocking handle follows later as h2.
    Append(expected, {"Sleep 200", "CloseHandle h0", "CreateFileA " + DevicePath() + " C0000000 0 40000080",
                      "SetCommTimeouts h1 write 2000+50", "GetCommState h1", "SetCommState h1 115200 8 0 0",
                      "Sleep 50"});
    Append(expected, AskLoaderCalls("h1"));
    expected.push_back("PurgeComm h1 15");
    Append(expected, SendFrameCalls("h1", test::wire::kLoaderEntry));
    // GetCommState on h1 would now report 115200, yet 9600 is expected back: the restored record
    // is the one read from h0 at the start.
    Append(expected, ReopenToRestoreCalls("h1", "h2", "9600 8 0 0"));
    EXPECT_EQ(tracer_.calls, expected);

    // The record saved before the reconnect comes back with the flow
    // control the reopened session wrote into it.
    const DCB& restored = tracer_.last_applied;
    test::ExpectSavedFlowControl(restored);
    EXPECT_EQ(tracer_.Name(Session().Serial.Port.Handle), "h2");
}

}  // namespace
}  // namespace kro
