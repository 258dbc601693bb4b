// KROFWUpdate with every port and timing call traced on its way to the real
// port: the order of the steps and pauses, which handle each call gets, the
// records applied, and the state each failing step leaves. The image's
// reads go through the trace too, so an image can end before its size.
#include <gtest/gtest.h>

#include <algorithm>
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

// A call that is made to fail: the nth time (from 1) the named call is made.
struct Fault {
    const char* call = "";  // the platform call's name
    int occurrence = 0;
};

struct Tracer {
    Trace calls;
    std::map<HANDLE, std::string> names;
    std::map<std::string, int> counts;
    int opened = 0;
    Fault fault;
    DCB last_applied{};
    // Blocking writes, counted from 1: one that stops half-way, as a write
    // time-out ends it, and one that fails.
    int sync_writes = 0;
    int cut_write = 0;
    int failed_write = 0;
    // Reads of the image, counted from 1: each gives at most read_cap bytes
    // (0: as asked), and the read ended_read finds the file's end early, as
    // when another program has cut the file.
    int image_reads = 0;
    DWORD read_cap = 0;
    int ended_read = 0;
    // What the progress callback was told, each call as "read/total".
    std::vector<std::string> progress;

    std::string Name(HANDLE handle) {
        const auto found = names.find(handle);
        return found != names.end() ? found->second : "invalid";
    }
    // Records the call; true when it is the one to fail.
    // The last call on the port; the image is closed on every path after it.
    std::string LastPortCall() const {
        for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
            if (call->find("image") == std::string::npos) return *call;
        }
        return "";
    }
    bool Record(const std::string& call, const std::string& text) {
        calls.push_back(text);
        return call == fault.call && ++counts[call] == fault.occurrence;
    }
};

Tracer* g_tracer = nullptr;

std::string Hex(const void* bytes, DWORD size) {
    std::string text;
    char digits[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<const uint8_t*>(bytes)[i]);
        text += digits;
    }
    return text;
}

const os::Win32Calls& Real() { return os::RealWin32(); }

struct Traced {
    static HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                     DWORD disposition, DWORD flags, HANDLE templ) {
        char text[160];
        std::snprintf(text, sizeof text, "CreateFileA %s %lX %lu %lX", path, access, share, flags);
        if (g_tracer->Record("CreateFileA", text)) return INVALID_HANDLE_VALUE;
        const HANDLE handle = Real().CreateFileA(path, access, share, security, disposition, flags, templ);
        const bool port = std::strncmp(path, "\\\\.\\", 4) == 0;
        if (handle != INVALID_HANDLE_VALUE)
            g_tracer->names[handle] = port ? "h" + std::to_string(++g_tracer->opened) : "image";
        return handle;
    }
    static BOOL WINAPI CloseHandle(HANDLE handle) {
        if (g_tracer->Record("CloseHandle", "CloseHandle " + g_tracer->Name(handle))) return FALSE;
        return Real().CloseHandle(handle);
    }
    static BOOL WINAPI GetCommState(HANDLE handle, LPDCB dcb) {
        if (g_tracer->Record("GetCommState", "GetCommState " + g_tracer->Name(handle))) return FALSE;
        return Real().GetCommState(handle, dcb);
    }
    static BOOL WINAPI SetCommState(HANDLE handle, LPDCB dcb) {
        char text[96];
        std::snprintf(text, sizeof text, "SetCommState %s %lu %u %u %u", g_tracer->Name(handle).c_str(),
                      dcb->BaudRate, dcb->ByteSize, dcb->Parity, dcb->StopBits);
        if (g_tracer->Record("SetCommState", text)) return FALSE;
        g_tracer->last_applied = *dcb;
        return Real().SetCommState(handle, dcb);
    }
    static BOOL WINAPI SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
        char text[96];
        std::snprintf(text, sizeof text, "SetCommTimeouts %s write %lu+%lu", g_tracer->Name(handle).c_str(),
                      timeouts->WriteTotalTimeoutConstant, timeouts->WriteTotalTimeoutMultiplier);
        if (g_tracer->Record("SetCommTimeouts", text)) return FALSE;
        return Real().SetCommTimeouts(handle, timeouts);
    }
    static BOOL WINAPI PurgeComm(HANDLE handle, DWORD flags) {
        if (g_tracer->Record("PurgeComm", "PurgeComm " + g_tracer->Name(handle) + " " + std::to_string(flags)))
            return FALSE;
        return Real().PurgeComm(handle, flags);
    }
    static BOOL WINAPI WriteFile(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
        const std::string text = "WriteFile " + g_tracer->Name(handle) + (overlapped ? " ovl " : " sync ") + Hex(bytes, size);
        if (g_tracer->Record("WriteFile", text)) return FALSE;
        if (overlapped == nullptr) {
            const int nth = ++g_tracer->sync_writes;
            if (nth == g_tracer->failed_write) return FALSE;
            if (nth == g_tracer->cut_write) {
                const BOOL done = test::TransmitRig::WriteFile(handle, bytes, size / 2, written, overlapped);
                return done;
            }
        }
        return test::TransmitRig::WriteFile(handle, bytes, size, written, overlapped);
    }
    static BOOL WINAPI FlushFileBuffers(HANDLE handle) {
        g_tracer->Record("FlushFileBuffers", "FlushFileBuffers " + g_tracer->Name(handle));
        return test::TransmitRig::FlushFileBuffers(handle);
    }
    static BOOL WINAPI ReadFile(HANDLE handle, LPVOID bytes, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
        if (overlapped != nullptr) return Real().ReadFile(handle, bytes, size, got, overlapped);
        if (g_tracer->Record("ReadFile", "ReadFile " + g_tracer->Name(handle))) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        if (++g_tracer->image_reads == g_tracer->ended_read) {
            *got = 0;
            return TRUE;
        }
        if (g_tracer->read_cap != 0 && size > g_tracer->read_cap) size = g_tracer->read_cap;
        return Real().ReadFile(handle, bytes, size, got, overlapped);
    }
    static int __stdcall Progress(uint64_t bytes_read, uint64_t total, void*) {
        g_tracer->progress.push_back(std::to_string(bytes_read) + "/" + std::to_string(total));
        return 0;
    }
    static VOID WINAPI Sleep(DWORD ms) {
        g_tracer->Record("Sleep", "Sleep " + std::to_string(ms));
        Real().Sleep(ms);
    }
};

std::string DevicePath() { return std::string("\\\\.\\") + HostPort(); }

std::string HexOf(const Bytes& bytes) { return Hex(bytes.data(), static_cast<DWORD>(bytes.size())); }

// The calls of one SendFrame, and of KROFWVer's exchange.
Trace SendFrameCalls(const std::string& handle, const Bytes& frame) {
    return {"PurgeComm " + handle + " 15", "WriteFile " + handle + " ovl " + HexOf(frame), "FlushFileBuffers " + handle};
}

std::string Joined(const Trace& trace) {
    std::string text;
    for (const std::string& call : trace) text += call + "\n";
    return text;
}

void Append(Trace& trace, const Trace& more) { trace.insert(trace.end(), more.begin(), more.end()); }

Trace AskLoaderCalls(const std::string& handle) {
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
        CloseKROService();
        Sim().Reset();
        test::TransmitRig::Attach(Sim());
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, HostPort(), "9600", "None"), 0);
        tracer_.names[Session().Serial.Port.Handle] = "h0";
    }

    void TearDown() override {
        g_tracer = nullptr;
        CloseKROService();
        Sim().Reset();
    }

    // Shared for reading only: nobody writes the image while it streams.
    std::string ImageOpenCall() const { return std::string("CreateFileA ") + image_.path() + " 80000000 1 80"; }

    int TracedUpdate() {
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
        return KROFWUpdateEx(image_.path(), Traced::Progress, nullptr);
    }

    // The reader of a direct-path update that runs to the end.
    void ScriptDirectPath() {
        test::LoaderScript script(Sim());
        script.EnterDirectly();
        script.StreamAndClose(test::BytesOf("L1"), test::LoaderAnswer('7'));
    }

    Tracer tracer_;
    const test::TempImage image_{"fw_update_seam_test.img", "L1\n"};
};

TEST_F(FirmwareUpdateSeamTest, DirectPathStepsPausesAndHandles) {
    ScriptDirectPath();
    ASSERT_EQ(TracedUpdate(), 0) << Joined(tracer_.calls);

    Trace expected = {ImageOpenCall(), "GetCommState h0"};
    Append(expected, SendFrameCalls("h0", test::wire::kVersionFrame));
    expected.push_back("Sleep 200");
    expected.push_back("PurgeComm h0 15");
    Append(expected, SendFrameCalls("h0", test::wire::kLoaderEntry));
    Append(expected, ReopenToRestoreCalls("h0", "h1", "9600 8 0 0"));
    EXPECT_EQ(tracer_.calls, expected);
    EXPECT_EQ(tracer_.Name(Session().Serial.Port.Handle), "h1");
    EXPECT_EQ(Session().SessionOpen, 1);
}

TEST_F(FirmwareUpdateSeamTest, ReconnectPathReopensTheSessionOnItsOwnPort) {
    test::LoaderScript script(Sim());
    script.Then(test::wire::kVersionFrame).AskLoader(test::LoaderAnswer(0x00)).Then(test::wire::kLoaderEntry);
    script.StreamAndClose(test::BytesOf("L1"), test::LoaderAnswer('7'));
    ASSERT_EQ(TracedUpdate(), 0) << Joined(tracer_.calls);

    Trace expected = {ImageOpenCall(), "GetCommState h0"};
    Append(expected, SendFrameCalls("h0", test::wire::kVersionFrame));
    Append(expected, {"Sleep 200", "CloseHandle h0", "CreateFileA " + DevicePath() + " C0000000 0 40000080",
                      "SetCommTimeouts h1 write 2000+50", "GetCommState h1", "SetCommState h1 115200 8 0 0",
                      "Sleep 50"});
    Append(expected, AskLoaderCalls("h1"));
    expected.push_back("PurgeComm h1 15");
    Append(expected, SendFrameCalls("h1", test::wire::kLoaderEntry));
    Append(expected, ReopenToRestoreCalls("h1", "h2", "9600 8 0 0"));
    EXPECT_EQ(tracer_.calls, expected);

    // The record saved before the reconnect comes back with the flow
    // control the reopened session wrote into it.
    const DCB& restored = tracer_.last_applied;
    test::ExpectSavedFlowControl(restored);
    EXPECT_EQ(tracer_.Name(Session().Serial.Port.Handle), "h2");
}

struct BrokenStreamCase {
    const char* name;
    int cut_write;    // blocking writes from 1: the 'B' frame, then the lines
    int failed_write;
    int failed_read;  // reads of the image from 1
    DWORD read_cap;   // bytes a read gives at most, 0: as asked
    int ended_read;   // the read that finds the file's end early
    std::string sent_after_entry;
    int line_writes;  // image writes made, the broken one included
};

// The stream stops at the break; the closing exchange and the restore still
// run, the 'F' frame is withheld although the loader asks for it, and the
// result is a failure. The progress never reaches the image's size.
TEST_F(FirmwareUpdateSeamTest, ABrokenStreamStopsAtOnceAndIsNeverFinished) {
    std::string image;
    for (int i = 0; i < 50; ++i) image += "L" + std::to_string(10 + i) + "\n";
    const std::string frame_b(test::wire::kFrameB.begin(), test::wire::kFrameB.end());
    std::string first_25;
    for (int i = 0; i < 25; ++i) first_25 += "L" + std::to_string(10 + i);
    const BrokenStreamCase cases[] = {
        {"'B' frame cut short", 1, 0, 0, 0, 0, frame_b.substr(0, 3), 0},
        {"first line cut short", 2, 0, 0, 0, 0, frame_b + "L", 1},
        {"third line refused", 0, 4, 0, 0, 0, frame_b + "L10L11", 3},
        {"image unreadable", 0, 0, 1, 0, 0, frame_b, 0},
        // The file cut to 100 of its 200 bytes while it streams: its end
        // comes early, and the 25 lines read are all that goes out.
        {"image cut while it streams", 0, 0, 0, 100, 2, frame_b + first_25, 25},
        {"image empty when first read", 0, 0, 0, 0, 1, frame_b, 0},
    };
    for (const BrokenStreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        image_.Write(image);
        test::LoaderScript script(Sim());
        script.EnterDirectly();
        script.Then(test::BytesOf(c.sent_after_entry)).AskLoader(test::LoaderAnswer('7'));
        tracer_.cut_write = c.cut_write;
        tracer_.failed_write = c.failed_write;
        if (c.failed_read > 0) tracer_.fault = {"ReadFile", c.failed_read};
        tracer_.read_cap = c.read_cap;
        tracer_.ended_read = c.ended_read;

        EXPECT_EQ(TracedUpdate(), 1);
        ASSERT_TRUE(Sim().WaitForBytes(script.Wire().size(), 3000));
        Sleep(100);
        EXPECT_EQ(Sim().Received(), script.Wire()) << "no line after the break, no 'F' frame";

        int line_writes = 0;
        bool image_closed = false;
        for (size_t i = 0; i < tracer_.calls.size(); ++i) {
            const std::string& call = tracer_.calls[i];
            if (call == "CloseHandle image") image_closed = true;
            if (call.rfind("WriteFile h1 sync ", 0) == 0 && call != "WriteFile h1 sync " + HexOf(test::wire::kFrameB))
                ++line_writes;
        }
        EXPECT_EQ(line_writes, c.line_writes) << Joined(tracer_.calls);
        EXPECT_TRUE(image_closed);
        EXPECT_EQ(tracer_.calls.back(), "SetCommState h1 9600 8 0 0") << "the saved settings are restored";
        EXPECT_EQ(Session().SessionOpen, 1);
        ASSERT_FALSE(tracer_.progress.empty());
        EXPECT_EQ(tracer_.progress.front(), "0/200") << "before the 'B' frame";
        for (const std::string& report : tracer_.progress) EXPECT_NE(report, "200/200") << "never the whole image";
        if (c.read_cap != 0) {
            EXPECT_EQ(tracer_.progress.back(), "100/200");
        }

        CloseKROService();
        Sim().Reset();
        test::TransmitRig::ResetCount();
        tracer_ = Tracer{};
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, HostPort(), "9600", "None"), 0);
        tracer_.names[Session().Serial.Port.Handle] = "h0";
    }
}

struct FailureCase {
    const char* name;
    Fault fault;
    std::string port_after;  // name of PortHandle afterwards
    uint8_t session_open;
    std::string last_call;
};

TEST_F(FirmwareUpdateSeamTest, EachFailingStepLeavesItsState) {
    const FailureCase cases[] = {
        {"saving the settings", {"GetCommState", 1}, "h0", 1, "GetCommState h0"},
        // Once the settings are saved, they are applied again on every
        // way out that leaves a port to apply them to.
        {"purge before loader entry", {"PurgeComm", 2}, "h0", 1, "SetCommState h0 9600 8 0 0"},
        {"settings before reopening", {"GetCommState", 2}, "h0", 1, "SetCommState h0 9600 8 0 0"},
        {"blocking open", {"CreateFileA", 2}, "invalid", 1, "SetCommState invalid 115200 8 0 0"},
        {"settings of the reopened port", {"SetCommState", 1}, "h1", 1, "SetCommState h1 9600 8 0 0"},
        {"write bound of the reopened port", {"SetCommTimeouts", 1}, "h1", 1, "SetCommState h1 9600 8 0 0"},
        {"restore", {"SetCommState", 2}, "h1", 1, "SetCommState h1 9600 8 0 0"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptDirectPath();
        tracer_.fault = c.fault;
        EXPECT_EQ(TracedUpdate(), 1);
        EXPECT_EQ(tracer_.Name(Session().Serial.Port.Handle), c.port_after);
        EXPECT_EQ(Session().SessionOpen, c.session_open);
        ASSERT_FALSE(tracer_.calls.empty());
        EXPECT_EQ(tracer_.LastPortCall(), c.last_call);
        EXPECT_EQ(std::count(tracer_.calls.begin(), tracer_.calls.end(), "CloseHandle image"), 1);

        // Start over on a fresh session for the next case, once the bytes
        // sent before the failure are in and dropped.
        CloseKROService();
        Sleep(200);
        Sim().Reset();
        test::TransmitRig::ResetCount();
        tracer_ = Tracer{};
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, HostPort(), "9600", "None"), 0);
        tracer_.names[Session().Serial.Port.Handle] = "h0";
    }
}

TEST_F(FirmwareUpdateSeamTest, FailedReconnectOpenLeavesNoSession) {
    test::LoaderScript script(Sim());
    script.Then(test::wire::kVersionFrame);
    tracer_.fault = {"CreateFileA", 2};
    EXPECT_EQ(TracedUpdate(), 1);
    EXPECT_EQ(Session().SessionOpen, 0);
    EXPECT_EQ(Session().Serial.Port.Handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(tracer_.LastPortCall(), "CreateFileA " + DevicePath() + " C0000000 0 40000080");
}

}  // namespace
}  // namespace kro
