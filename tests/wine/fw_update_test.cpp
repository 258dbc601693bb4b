// KROFWUpdate against the reader simulator playing the loader: every byte on
// the wire, the session and line settings afterwards. Links the library's
// core for the rig's transmit-complete flush (transmit_rig.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader_script.h"
#include "ps2_rig.h"
#include "KROLib.h"
#include "os/win32_calls.h"
#include "platform_guard.h"
#include "rig_ports.h"
#include "temp_image.h"
#include "transmit_rig.h"
#include "unix_tty.h"

namespace kro::test {
namespace {

class FirmwareUpdateTest : public ::testing::Test {
protected:
    static ReaderSim& Sim() { return SharedReaderSim(); }

    void SetUp() override {
        CloseKROService();
        ResetSim();
        TransmitRig::Install(Sim());
    }

    static void ResetSim() {
        Sim().Reset();
        TransmitRig::ResetCount();
    }

    void OpenSession(const char* baud = "115200", const char* parity = "None") {
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, HostPort(), baud, parity), 0);
    }

    // Under Wine a pty set to odd parity reads back an undefined parity, so
    // sessions whose saved settings come back use none.
    void OpenSession9600() { OpenSession("9600", "None"); }

    void TearDown() override {
        image_.reset();
        CloseKROService();
        ResetSim();
    }

    // Writes the image file byte for byte and gives its path.
    const char* Image(const std::string& content) {
        image_.reset();
        image_.emplace("fw_update_test.img", content);
        return image_->path();
    }

    static int Update(const char* path) { return KROFWUpdate(path); }

    // What reached the reader, once `expected` bytes are in and a little
    // more time has shown that nothing else follows.
    static Bytes Wire(size_t expected) {
        Sim().WaitForBytes(expected, 3000);
        Sleep(100);
        return Sim().Received();
    }

    static TtySettings HostTty() { return ReadTty(std::getenv("KRO_HOST_TTY") ? std::getenv("KRO_HOST_TTY") : ""); }

    // The session still answers commands, on whatever handle it now has.
    void ExpectSessionServesCommands() {
        ResetSim();
        Sim().AnswerFrame({'F', 'W', '2'});
        uint8_t text[2048];
        uint32_t length = 0;
        EXPECT_EQ(KROFWVer(text, &length), 0);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(std::memcmp(text, "FW2", 3), 0);
        Sim().AnswerFrame({0x41});
        uint8_t status = 0x41;
        EXPECT_EQ(KROStatus('<', &status), 0);
        EXPECT_EQ(Wire(14), (Bytes{0x1B, 0x42, 0x01, 0x00, 0x00, 0x5E, 0x0D, 0x1B, 0x42, 0x02, 0x01, 0x41, 0xA1, 0x0D}));
    }

    const PlatformGuard platform_;  // TransmitRig's calls go at the end of each test
    std::optional<TempImage> image_;
};

// Declared first so it runs before any serial session of this program has
// set the device path; afterwards the closed session still has one.
TEST_F(FirmwareUpdateTest, WithoutASerialPortNothingIsSent) {
    EXPECT_EQ(Update(Image("line\n")), 1);
    OpenSession();
    CloseKROService();
    EXPECT_EQ(Update(Image("line\n")), 1);
    EXPECT_EQ(Wire(1), Bytes{});
}

TEST_F(FirmwareUpdateTest, PS2SessionIsNotUpdated) {
    UseStandIn("full");
    ASSERT_EQ(OpenKROService(0, nullptr, nullptr, nullptr), 0);
    StandIn standin;
    ASSERT_TRUE(standin.Bind());
    standin.Reset();
    EXPECT_EQ(Update(Image("line\n")), 1);
    EXPECT_EQ(Wire(1), Bytes{});
    EXPECT_TRUE(standin.Writes().empty());
    EXPECT_TRUE(StandInLoaded()) << "the PS/2 session is still open";
}

TEST_F(FirmwareUpdateTest, DirectPathEntersTheLoaderAtTheSessionSettings) {
    OpenSession9600();
    LoaderScript script(Sim());
    script.EnterDirectly();
    // The reader answers the first closing 'E' too: the second frame's
    // purge must drop that answer.
    script.Then(wire::kFrameB).Then(BytesOf("L1L2")).Then(wire::kFrameE, LoaderAnswer('X'));
    script.Then(wire::kFrameE, LoaderAnswer('7')).Then(wire::kFrameF);

    EXPECT_EQ(Update(Image("L1\r\nL2\n")), 0);
    EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
    const TtySettings tty = HostTty();
    ASSERT_TRUE(tty.ok);
    EXPECT_EQ(tty.speed, 9600u) << "saved settings restored";
    ExpectSessionServesCommands();
}

struct ReconnectCase {
    const char* name;
    Bytes version_answer;  // empty: the reader does not answer
    uint8_t reconnect_last_byte;
    bool loader_entry;
};

TEST_F(FirmwareUpdateTest, ReconnectPathReopensAt115200AndAsksTheLoader) {
    const ReconnectCase cases[] = {
        {"no version answer", {}, 0x00, true},
        {"4QN7 but 9 bytes", BytesOf("4QN71.023"), 0x00, true},
        {"8 bytes, other firmware", BytesOf("4QN81.02"), 0x00, true},
        {"ninth byte not 0", {}, 0x01, false},
    };
    for (const ReconnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSession9600();
        LoaderScript script(Sim());
        script.Then(wire::kVersionFrame, c.version_answer).AskLoader(LoaderAnswer(c.reconnect_last_byte));
        if (c.loader_entry) script.Then(wire::kLoaderEntry);
        script.StreamAndClose(BytesOf("L1"), LoaderAnswer('7'));

        EXPECT_EQ(Update(Image("L1\n")), 0);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        const TtySettings tty = HostTty();
        EXPECT_EQ(tty.speed, 9600u) << "saved settings restored";
        ExpectSessionServesCommands();
        CloseKROService();
        ResetSim();
    }
}

// The reconnect reopened the session at the loader's settings; the failure
// gives it its own back.
TEST_F(FirmwareUpdateTest, ReconnectAnswerOfWrongLengthFailsWithTheSessionSettingsBack) {
    for (const size_t size : {0u, 8u, 10u}) {
        SCOPED_TRACE(size);
        OpenSession("9600", "Even");
        LoaderScript script(Sim());
        script.Then(wire::kVersionFrame).AskLoader(LoaderAnswer(0x00, size));

        EXPECT_EQ(Update(Image("L1\n")), 1);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        EXPECT_EQ(HostTty().speed, 9600u);
        EXPECT_EQ(KROBuzzerOn(), 0) << "session open";
        CloseKROService();
        ResetSim();
    }
}

struct ImageCase {
    const char* name;
    std::string file;
    std::string sent;
};

TEST_F(FirmwareUpdateTest, ImageGoesOutLineByLineWithoutLineEnds) {
    const ImageCase cases[] = {
        {"LF ends", "S0a\nS1bc\nS9\n", "S0aS1bcS9"},
        {"CR LF ends send the same", "S0a\r\nS1bc\r\nS9\r\n", "S0aS1bcS9"},
        {"lone CR is data", "S0\ra\n", "S0\ra"},
        {"empty lines send nothing", "\n\r\nS0\n\n\r\nS1\n\n", "S0S1"},
        {"last line without LF", "S0\nS1", "S0S1"},
        {"nothing after Ctrl-Z", std::string("S0\nS1\x1A" "S2\nS3\n"), "S0S1"},
        {"empty file", "", ""},
        // Longer than one write: it goes out in consecutive writes, the
        // same bytes on the line.
        {"a line of 5000 bytes", std::string(5000, 'x') + "\r\nS1\n", std::string(5000, 'x') + "S1"},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSession();
        LoaderScript script(Sim());
        script.EnterDirectly();
        script.StreamAndClose(BytesOf(c.sent), LoaderAnswer('7'));

        EXPECT_EQ(Update(Image(c.file)), 0);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        CloseKROService();
        ResetSim();
    }
}

// What a progress callback was told, and the call (from 0) that cancels.
struct ProgressLog {
    std::vector<uint64_t> reads;
    std::vector<uint64_t> totals;
    size_t cancel_at = SIZE_MAX;
};

int __stdcall LogProgress(uint64_t bytes_read, uint64_t total, void* context) {
    auto& log = *static_cast<ProgressLog*>(context);
    log.reads.push_back(bytes_read);
    log.totals.push_back(total);
    return log.reads.size() - 1 == log.cancel_at ? 1 : 0;
}

struct ProgressCase {
    const char* name;
    std::string file;
    std::string sent;
    std::vector<uint64_t> reads;  // bytes_read of each call
};

// Once before the 'B' frame with 0, then after each line read, line ends
// included; the file's size exactly at the end, and only there, whatever
// ends the image.
TEST_F(FirmwareUpdateTest, ProgressReachesTheImagesSizeExactlyWhenItIsRead) {
    const ProgressCase cases[] = {
        {"LF ends", "L1\nL2\n", "L1L2", {0, 3, 6}},
        {"CR LF ends", "L1\r\nL2\r\n", "L1L2", {0, 4, 8}},
        {"CR alone is data", "L1\rL2\r", "L1\rL2\r", {0, 6}},
        {"no line end at the end", "L1\nL2", "L1L2", {0, 3, 5}},
        {"empty lines", "\n\nL1\n\n", "L1", {0, 1, 2, 5, 6}},
        {"Ctrl-Z ends the image", std::string("L1\n\x1A" "L2\n"), "L1", {0, 3, 7}},
        {"empty image", "", "", {0}},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSession();
        LoaderScript script(Sim());
        script.EnterDirectly();
        script.StreamAndClose(BytesOf(c.sent), LoaderAnswer('7'));

        ProgressLog log;
        EXPECT_EQ(KROFWUpdateEx(Image(c.file), LogProgress, &log), 0);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        EXPECT_EQ(log.reads, c.reads);
        EXPECT_EQ(log.totals, std::vector<uint64_t>(c.reads.size(), c.file.size()));
        CloseKROService();
        ResetSim();
    }
}

struct CancelCase {
    const char* name;
    size_t cancel_at;  // the progress call that cancels, from 0
    bool stream_started;
};

// A cancel before the 'B' frame sends nothing more; after it the stream is
// broken: no more lines and no 'F' frame, though the loader asks for it.
// Either way the update fails and the session's settings come back.
TEST_F(FirmwareUpdateTest, ACancelStopsTheUpdateAndNeverFinishesIt) {
    const CancelCase cases[] = {
        {"before the 'B' frame", 0, false},
        {"after the first line", 1, true},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSession9600();
        LoaderScript script(Sim());
        script.EnterDirectly();
        if (c.stream_started) script.Then(wire::kFrameB).Then(BytesOf("L1")).AskLoader(LoaderAnswer('7'));

        ProgressLog log;
        log.cancel_at = c.cancel_at;
        EXPECT_EQ(KROFWUpdateEx(Image("L1\nL2\nL3\n"), LogProgress, &log), 1);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        EXPECT_EQ(log.reads.size(), c.cancel_at + 1) << "no call after the cancel";
        EXPECT_EQ(HostTty().speed, 9600u);
        ExpectSessionServesCommands();
        CloseKROService();
        ResetSim();
    }
}

// A reader that stops taking bytes part-way through the image: the blocked
// write gives up within its bound, the stream is broken (no 'F' frame), and
// the session's settings come back, without an answer from the loader.
TEST_F(FirmwareUpdateTest, AStalledLineFailsTheUpdateInSeconds) {
    os::Win32() = os::RealWin32();  // the real flush: nothing waits for the stalled reader
    OpenSession9600();
    std::string image;
    for (int i = 0; i < 256; ++i) image += std::string(4000, static_cast<char>('a' + i % 26)) + "\n";
    const char* path = Image(image);
    LoaderScript script(Sim());
    script.EnterDirectly();
    Sim().StallAfter(script.Wire().size() + 20000);

    const DWORD start = GetTickCount();
    EXPECT_EQ(Update(path), 1);
    const DWORD took = GetTickCount() - start;
    // The fixed pauses, one stalled write of at most 1 s + 2048 ms, two
    // closing frames of at most 1 s + 7 ms each, and room for a loaded rig.
    EXPECT_LT(took, 10000u) << "a stalled line costs seconds, not minutes";
    EXPECT_EQ(HostTty().speed, 9600u);

    // What the line held comes out; no 'F' frame among it.
    Sim().StallAfter(SIZE_MAX);
    size_t received = 0;
    while (Sim().WaitForBytes(received + 1, 500)) received = Sim().Received().size();
    const Bytes wire = Sim().Received();
    EXPECT_GT(wire.size(), 20000u);
    EXPECT_LT(wire.size(), image.size());
    EXPECT_EQ(std::search(wire.begin(), wire.end(), wire::kFrameF.begin(), wire::kFrameF.end()), wire.end());
}

// Only a file on a disk is an image: a pipe (here one whose writer never
// writes), a device or a console may never deliver, or end anywhere. Each is
// refused at once with nothing sent.
TEST_F(FirmwareUpdateTest, AnImageThatIsNoDiskFileIsRefusedAtOnce) {
    const char pipe_path[] = "\\\\.\\pipe\\fw_update_test";
    const HANDLE pipe = CreateNamedPipeA(pipe_path, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const char* const paths[] = {pipe_path, "NUL", "CONIN$", "\\\\.\\NUL"};
    OpenSession9600();
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const DWORD start = GetTickCount();
        EXPECT_EQ(Update(path), 1);
        EXPECT_LT(GetTickCount() - start, 100u) << "at once";
        EXPECT_EQ(Wire(1), Bytes{});
        ExpectSessionServesCommands();
        ResetSim();
    }
    CloseHandle(pipe);
}

struct WriteAttempts {
    const char* path;
    int calls = 0;
    int writes_opened = 0;
    int deleted = 0;
};

// A progress callback that tries to write and to delete the image.
int __stdcall TryToWrite(uint64_t, uint64_t, void* context) {
    auto& a = *static_cast<WriteAttempts*>(context);
    ++a.calls;
    const HANDLE h = CreateFileA(a.path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ++a.writes_opened;
        CloseHandle(h);
    }
    if (DeleteFileA(a.path)) ++a.deleted;
    return 0;
}

// While it streams the image is the library's to read: a program that has
// it open for writing keeps the update from starting, and none can open it
// for writing, or delete it, until the update is over.
TEST_F(FirmwareUpdateTest, NobodyWritesTheImageWhileItStreams) {
    OpenSession9600();
    const char* path = Image("L1\nL2\n");
    const HANDLE writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Update(path), 1);
    EXPECT_EQ(Wire(1), Bytes{});
    CloseHandle(writer);

    ResetSim();
    LoaderScript script(Sim());
    script.EnterDirectly();
    script.StreamAndClose(BytesOf("L1L2"), LoaderAnswer('7'));
    WriteAttempts attempts{path};
    EXPECT_EQ(KROFWUpdateEx(path, TryToWrite, &attempts), 0);
    EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
    EXPECT_EQ(attempts.calls, 3);
    EXPECT_EQ(attempts.writes_opened, 0);
    EXPECT_EQ(attempts.deleted, 0);
}

// Without an image there is no update: refused before anything is sent,
// with the session and its line settings as they were.
TEST_F(FirmwareUpdateTest, AnImageThatCannotBeOpenedIsRefusedAtOnce) {
    char temp_dir[MAX_PATH];
    GetTempPathA(sizeof temp_dir, temp_dir);
    const char* const paths[] = {nullptr, "", "Z:\\no\\such\\image.txt", temp_dir};
    OpenSession9600();
    for (const char* path : paths) {
        SCOPED_TRACE(path ? path : "null");
        const DWORD start = GetTickCount();
        EXPECT_EQ(Update(path), 1);
        EXPECT_LT(GetTickCount() - start, 100u) << "at once";
        EXPECT_EQ(Wire(1), Bytes{});
        EXPECT_EQ(HostTty().speed, 9600u);
        ExpectSessionServesCommands();
        ResetSim();
    }
}

struct ClosingCase {
    const char* name;
    Bytes answer;
    int result;
};

// Only a loader that took the image (its answer's ninth byte '7') gets the
// 'F' frame, and only then is the update a success. Whatever it answers, or
// if it says nothing, the session's settings come back.
TEST_F(FirmwareUpdateTest, ClosingAnswerDecidesTheFFrameAndTheResult) {
    const ClosingCase cases[] = {
        {"'7' sends F", LoaderAnswer('7'), 0},
        {"image refused: no F", LoaderAnswer('6'), 1},
        {"no answer", {}, 1},
        {"10 bytes", LoaderAnswer('7', 10), 1},
    };
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSession9600();
        LoaderScript script(Sim());
        script.EnterDirectly();
        script.StreamAndClose(BytesOf("L1"), c.answer);

        EXPECT_EQ(Update(Image("L1\n")), c.result);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        EXPECT_EQ(HostTty().speed, 9600u);
        ExpectSessionServesCommands();
        CloseKROService();
        ResetSim();
    }
}

}  // namespace
}  // namespace kro::test
