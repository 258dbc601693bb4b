// KROFWUpdate against the reader simulator playing the loader: every byte on
// the wire, the session and line settings afterwards. Links the library's
// core for the rig's transmit-complete flush (transmit_rig.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "loader_script.h"
#include "ps2_rig.h"
#include "KROLib.h"
#include "os/platform.h"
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
    script.Then(wire::kVersionFrame, wire::kDirectVersion).Then(wire::kLoaderEntry);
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

TEST_F(FirmwareUpdateTest, ReconnectAnswerOfWrongLengthLeavesTheSessionAtLoaderSettings) {
    for (const size_t size : {0u, 8u, 10u}) {
        SCOPED_TRACE(size);
        OpenSession("9600", "Odd");
        LoaderScript script(Sim());
        script.Then(wire::kVersionFrame).AskLoader(LoaderAnswer(0x00, size));

        EXPECT_EQ(Update(Image("L1\n")), 1);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        const TtySettings tty = HostTty();
        EXPECT_EQ(tty.speed, 115200u);
        EXPECT_FALSE(tty.parodd);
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
        script.Then(wire::kVersionFrame, wire::kDirectVersion).Then(wire::kLoaderEntry);
        script.StreamAndClose(BytesOf(c.sent), LoaderAnswer('7'));

        EXPECT_EQ(Update(Image(c.file)), 0);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        CloseKROService();
        ResetSim();
    }
}

// An image that comes through a pipe ends where its writer closes the pipe:
// that is its end, not a read error.
TEST_F(FirmwareUpdateTest, AnImageThroughAPipeEndsAtTheWritersClose) {
    const std::string image = "P1\nP2\r\n" + std::string(5000, 'p') + "\nP3";
    const char pipe_path[] = "\\\\.\\pipe\\fw_update_test";
    const HANDLE pipe = CreateNamedPipeA(pipe_path, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::atomic<bool> connected{false};
    std::thread writer([&] {
        const bool ok = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        connected = true;
        if (!ok) return;
        DWORD written = 0;
        WriteFile(pipe, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
        FlushFileBuffers(pipe);
        CloseHandle(pipe);
    });
    OpenSession();
    LoaderScript script(Sim());
    script.Then(wire::kVersionFrame, wire::kDirectVersion).Then(wire::kLoaderEntry);
    script.StreamAndClose(BytesOf("P1P2" + std::string(5000, 'p') + "P3"), LoaderAnswer('7'));
    EXPECT_EQ(Update(pipe_path), 0);
    if (!connected) CloseHandle(CreateFileA(pipe_path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    writer.join();
    EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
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
    unsigned long speed_after;  // 9600 once the saved settings are back
};

TEST_F(FirmwareUpdateTest, ClosingAnswerDecidesTheFFrameAndTheResult) {
    const ClosingCase cases[] = {
        {"'7' sends F", LoaderAnswer('7'), 0, 9600},
        {"other ninth byte: no F", LoaderAnswer('6'), 0, 9600},
        {"no answer", {}, 1, 115200},
        {"10 bytes", LoaderAnswer('7', 10), 1, 115200},
    };
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenSession9600();
        LoaderScript script(Sim());
        script.Then(wire::kVersionFrame, wire::kDirectVersion).Then(wire::kLoaderEntry);
        script.StreamAndClose(BytesOf("L1"), c.answer);

        EXPECT_EQ(Update(Image("L1\n")), c.result);
        EXPECT_EQ(Wire(script.Wire().size()), script.Wire());
        EXPECT_EQ(HostTty().speed, c.speed_after);
        ExpectSessionServesCommands();
        CloseKROService();
        ResetSim();
    }
}

}  // namespace
}  // namespace kro::test
