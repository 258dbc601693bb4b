// The library's POSIX build on a pty pair: the library on the pair's
// terminal end, the reader model (tools/reader) answering on the other, as
// kro-sim answers on a COM port. The serial exports, the firmware update,
// the port names, the exclusive use and the debugger lines on standard
// error. It links the code of libkrolib.so statically, so that it can see
// the line records the library applies through the platform seam: a pty
// takes parity bits but keeps none of them.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KROLib.h"
#include "os/platform.h"
#include "pty_reader.h"

namespace {

using kro::reader::Bytes;
using kro::reader::ReaderEvent;
using kro::test::PtyReader;

// What the library writes to standard error while one is alive.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        Text();
        std::fclose(file_);
    }
    std::string Text() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        return text;
    }

private:
    int saved_ = -1;
    FILE* file_ = nullptr;
};

// Every line record the library applies, in order, passed on to the port.
std::vector<kro::os::LineRecord> g_applied;

class SerialPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(reader_.Path().empty());
        g_applied.clear();
        kro::os::Platform().ApplyLine = [](const kro::os::PortDevice& port, const kro::os::LineRecord& line) {
            g_applied.push_back(line);
            return kro::os::RealPlatform().ApplyLine(port, line);
        };
    }
    void TearDown() override {
        CloseKROService();
        kro::os::Platform() = kro::os::RealPlatform();
    }
    PtyReader reader_;
};

TEST_F(SerialPtyTest, TheExportsTalkToTheReaderOnEitherFormOfTheName) {
    for (const std::string& name : {reader_.Name(), reader_.Path()}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, name.c_str(), "115200", "None"), KRO_OK);
        uint8_t text[KRO_VERSION_BUFFER_SIZE];
        uint32_t length = 0;
        ASSERT_EQ(KROHWVer(text, &length), KRO_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "KRO-HW 2.1");
        ASSERT_EQ(KROFWVer(text, &length), KRO_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "4QN7-3.2");

        uint8_t status = 0x41;
        EXPECT_EQ(KROStatus(KRO_OP_WRITE, &status), KRO_OK);
        status = 0;
        EXPECT_EQ(KROStatus(KRO_OP_READ, &status), KRO_OK);
        EXPECT_EQ(status, 0x41);
        status = 0x42;
        EXPECT_EQ(KROStatus(KRO_OP_COMPARE, &status), KRO_FAIL) << "another value is a mismatch";

        uint8_t first = 0x12, second = 0x34;
        EXPECT_EQ(KROIDCode(KRO_OP_WRITE, &first, &second), KRO_OK);
        EXPECT_EQ(KROIDCode(KRO_OP_COMPARE, &first, &second), KRO_OK);

        uint8_t affix[KRO_AFFIX_BUFFER_SIZE] = {'<', '>'};
        uint32_t affix_length = 2;
        EXPECT_EQ(KROPreAmble(KRO_OP_WRITE, affix, &affix_length), KRO_OK);
        affix_length = 0;
        EXPECT_EQ(KROPreAmble(KRO_OP_READ, affix, &affix_length), KRO_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(affix), affix_length), "<>");
        ASSERT_EQ(CloseKROService(), KRO_OK);
    }
    // Every frame reached the reader whole: the first is the hardware version query.
    const Bytes received = reader_.Received();
    ASSERT_GE(received.size(), 7u);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 7), (Bytes{0x1B, 0x42, 0x00, 0x00, 0x00, 0x5D, 0x0D}));
}

TEST_F(SerialPtyTest, LineSettingsReachTheTerminal) {
    struct Case {
        const char* baud;
        const char* parity;
        uint32_t applied_baud;
        tcflag_t parity_bits;
    };
    for (const Case c : {Case{"9600", "Even", 9600, PARENB}, Case{"250000", "Odd", 250000, PARENB | PARODD},
                         Case{"115200", "None", 115200, 0}}) {
        SCOPED_TRACE(c.baud);
        g_applied.clear();
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader_.Name().c_str(), c.baud, c.parity), KRO_OK);
        ASSERT_EQ(g_applied.size(), 1u);
        const termios& applied = g_applied[0].Terminal;
        EXPECT_EQ(g_applied[0].Baud, c.applied_baud);
        EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), c.parity_bits);
        EXPECT_EQ(applied.c_cflag & CRTSCTS, 0u);

        // What the terminal kept: raw 8-bit bytes, no flow control.
        const int look = open(reader_.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(look, 0);
        termios line{};
        ASSERT_EQ(tcgetattr(look, &line), 0);
        close(look);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(line.c_cc[VMIN], 0);
        CloseKROService();
    }
    // A baud the text does not give is refused at the line settings.
    EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, reader_.Name().c_str(), "abc", "None"), KRO_FAIL);
}

TEST_F(SerialPtyTest, APortHeldElsewhereOrMissingIsRefused) {
    const int other = open(reader_.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    errno = 0;
    EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, reader_.Name().c_str(), "115200", "None"), KRO_FAIL);
    EXPECT_EQ(errno, EBUSY);
    close(other);

    EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, "ttyKRO-none", "115200", "None"), KRO_FAIL);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, "null", "115200", "None"), KRO_FAIL) << "/dev/null is no terminal";
    EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, reader_.Name().c_str(), "115200", "None"), KRO_OK);
}

TEST_F(SerialPtyTest, DebuggerLinesGoToStandardErrorWhenAsked) {
    struct Case {
        const char* setting;  // KROLIB_DEBUG, or null for unset
        std::string lines;
    };
    for (const Case& c : {Case{"1", "Can't open RS-232 port\nLoad IO Library\nLoad IO Library fail\n"},
                          Case{nullptr, ""}, Case{"0", ""}}) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting) {
            setenv("KROLIB_DEBUG", c.setting, 1);
        } else {
            unsetenv("KROLIB_DEBUG");
        }
        StderrCapture captured;
        EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, "ttyKRO-none", "115200", "None"), KRO_FAIL);
        EXPECT_EQ(OpenKROService(KRO_MODE_PS2, nullptr, nullptr, nullptr), KRO_FAIL) << "no PS/2 on POSIX";
        EXPECT_EQ(captured.Text(), c.lines);
    }
    unsetenv("KROLIB_DEBUG");
}

// The other path: firmware that does not begin "4QN7" has the session
// reopened at 115200 baud, no parity, before the loader is asked.
TEST(SerialPtyReconnect, TheUpdateReopensTheSessionForTheLoader) {
    kro::reader::ReaderIdentity identity;
    identity.firmware_version = {'X', '1', '-', '0', '9'};
    PtyReader reader(identity);
    ASSERT_FALSE(reader.Path().empty());
    g_applied.clear();
    kro::os::Platform().ApplyLine = [](const kro::os::PortDevice& port, const kro::os::LineRecord& line) {
        g_applied.push_back(line);
        return kro::os::RealPlatform().ApplyLine(port, line);
    };
    ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "9600", "Odd"), KRO_OK);
    EXPECT_EQ(KROFWUpdate(KRO_SAMPLE_IMAGE), KRO_OK);
    kro::os::Platform() = kro::os::RealPlatform();
    // The session at 9600, reopened at 115200, the loader's line, the saved line back.
    std::vector<uint32_t> bauds;
    for (const kro::os::LineRecord& line : g_applied) bauds.push_back(line.Baud);
    EXPECT_EQ(bauds, (std::vector<uint32_t>{9600, 115200, 115200, 9600}));
    EXPECT_EQ(g_applied[1].Terminal.c_cflag & PARENB, 0u) << "reopened with no parity";
    bool finished = false;
    for (const ReaderEvent& event : reader.Events()) finished = finished || event.kind == ReaderEvent::Kind::kUpdateFinished;
    EXPECT_TRUE(finished);
    uint8_t text[KRO_VERSION_BUFFER_SIZE];
    uint32_t length = 0;
    EXPECT_EQ(KROFWVer(text, &length), KRO_OK) << "the reopened session goes on";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "X1-09");
    CloseKROService();
}

// The sample image through the direct path (the reader's firmware begins
// "4QN7"): every byte of it reaches the loader and the 'F' frame ends it.
TEST_F(SerialPtyTest, TheFirmwareUpdateStreamsTheImageWhole) {
    std::ifstream file(KRO_SAMPLE_IMAGE, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());

    ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader_.Name().c_str(), "9600", "Even"), KRO_OK);
    struct Seen {
        uint64_t last = 0, total = 0;
        int calls = 0;
    } seen;
    const KROFWProgress progress = [](uint64_t read, uint64_t total, void* context) -> int {
        auto* s = static_cast<Seen*>(context);
        s->last = read;
        s->total = total;
        ++s->calls;
        return 0;
    };
    EXPECT_EQ(KROFWUpdateEx(KRO_SAMPLE_IMAGE, progress, &seen), KRO_OK);
    EXPECT_EQ(seen.total, image.size());
    EXPECT_EQ(seen.last, image.size());
    EXPECT_GT(seen.calls, 2);

    bool finished = false;
    size_t image_bytes = 0;
    for (const ReaderEvent& event : reader_.Events()) {
        if (event.kind == ReaderEvent::Kind::kImageReceived) image_bytes = event.size;
        if (event.kind == ReaderEvent::Kind::kUpdateFinished) finished = true;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(image_bytes, 0u);
    // The session goes on at its own settings afterwards.
    uint8_t text[KRO_VERSION_BUFFER_SIZE];
    uint32_t length = 0;
    EXPECT_EQ(KROHWVer(text, &length), KRO_OK);
    // The loader's line (115200, no parity), then the saved one back.
    ASSERT_GE(g_applied.size(), 3u);
    const kro::os::LineRecord& loader = g_applied[g_applied.size() - 2];
    const kro::os::LineRecord& restored = g_applied.back();
    EXPECT_EQ(loader.Baud, 115200u);
    EXPECT_EQ(loader.Terminal.c_cflag & PARENB, 0u);
    // What the terminal held before the update (a pty keeps no parity bit).
    EXPECT_EQ(restored.Baud, 9600u);
    EXPECT_EQ(restored.Terminal.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    EXPECT_EQ(KROFWUpdate("/no/such/image.hex"), KRO_FAIL);
    EXPECT_EQ(KROFWUpdate("/dev/null"), KRO_FAIL) << "not a regular file";
}

}  // namespace
