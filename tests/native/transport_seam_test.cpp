// The serial exports and the firmware update with single entries of the
// platform table replaced, to reach what no real port shows: an open whose
// line settings fail, a write cut short, refused or timed out, a failed
// read, an image that ends before its size, each step of the update failing
// in turn, and the tick counter about to wrap during a bounded wait. Every
// entry not made to fail forwards to the POSIX backend, on a pty pair whose
// far end the reader model serves.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KROLib.h"
#include "commands/frame_table.h"
#include "firmware/loader_frames.h"
#include "os/platform.h"
#include "pty_reader.h"
#include "serial/serial_port.h"
#include "session/session_state.h"

namespace kro {
namespace {

using os::LineRecord;
using os::PortDevice;
using os::PortIo;
using os::Transfer;
using reader::Bytes;
using reader::ReaderEvent;
using test::PtyPair;
using test::PtyReader;
using Clock = std::chrono::steady_clock;

const os::PlatformCalls& Real() { return os::RealPlatform(); }

// How a write is made to go wrong: it carries half its bytes and says so, it
// fails with nothing sent, or nothing goes out until its bound has passed.
enum class Broken { kNone, kCut, kRefused, kStalled };

struct WriteFault {
    bool blocking = false;  // counts the blocking writes (the update's), or the bounded ones
    int nth = 0;            // from 1
    Broken how = Broken::kNone;
};

// What the replaced entries are told to do and what they saw. One per case.
struct Seam {
    // A call made to fail: the nth time (from 1) the named entry is called,
    // with errno set to `error`.
    std::string fail_call;
    int fail_nth = 0;
    int error = EIO;
    WriteFault write_fault;
    int64_t queued = -1;       // what Queued reports; -1: the port's own count
    bool read_fills = false;   // Read fills what it is asked for with 'r' and reads nothing
    bool read_cut = false;     // ... and then reports it cut by its bound, as a driver leaves its buffer
    uint32_t tick_offset = 0;  // added to the backend's tick count
    bool fast_pauses = false;  // a pause ends once the reader has answered (the update's)
    // Image reads, counted from 1: each gives at most read_cap bytes (0: as
    // asked), and the read ended_read finds the file's end early.
    uint32_t read_cap = 0;
    int ended_read = 0;
    uint64_t cancel_at = UINT64_MAX;  // the progress callback cancels from these bytes read on
    bool flow_control_on = false;     // the first line read has XON/XOFF and RTS/CTS on

    std::vector<std::string> calls;  // the port's calls, in order, with the handle's name
    std::vector<std::string> debug_lines;
    std::vector<uint32_t> sleeps;
    std::vector<std::string> progress;  // "read/total"
    std::vector<LineRecord> applied;
    std::vector<LineRecord> lines_read;
    std::map<std::string, int> counts;
    std::map<int, std::string> names;  // descriptor -> "h0", "h1", ... by the opens that gave it
    int opens = 0;
    int open_ports = 0;
    int bounded_writes = 0, blocking_writes = 0;
    int image_reads = 0, image_closes = 0;
    uint64_t written = 0;  // bytes that went out on the line
    PtyReader* reader = nullptr;

    std::string Name(const PortDevice& port) const {
        const auto found = names.find(port.Descriptor);
        return found != names.end() ? found->second : "invalid";
    }
    // True when this call of the entry is the one to fail, with errno set.
    bool FaultDue(const std::string& entry) {
        if (entry != fail_call || ++counts[entry] != fail_nth) return false;
        errno = error;
        return true;
    }
    // Records the call; true when it is the one to fail.
    bool Fails(const std::string& entry, const std::string& text) {
        calls.push_back(text);
        return FaultDue(entry);
    }
};

Seam* g_seam = nullptr;

// The update's pauses give a real reader time to answer or to program its
// memory; the model answers at once. A pause ends once the reader has taken
// every byte written and what it answered has stopped arriving.
void AwaitReader(uint32_t ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    uint32_t last_queued = UINT32_MAX;
    auto steady_since = Clock::now();
    while (Clock::now() < end) {
        const bool caught_up = g_seam->reader->Received().size() >= g_seam->written;
        const uint32_t queued = Real().Queued(Session().Serial.Port);
        if (!caught_up || queued != last_queued) {
            last_queued = queued;
            steady_since = Clock::now();
        } else if (Clock::now() - steady_since >= std::chrono::milliseconds(20)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Entries {
    static bool OpenPort(PortDevice& port, const char* path, PortIo io) {
        if (g_seam->Fails("OpenPort", io == PortIo::kSession ? "OpenPort session" : "OpenPort blocking")) {
            port = PortDevice{};
            return false;
        }
        if (!Real().OpenPort(port, path, io)) return false;
        ++g_seam->open_ports;
        g_seam->names[port.Descriptor] = "h" + std::to_string(++g_seam->opens);
        return true;
    }
    // A close, like a debugger line, may change errno.
    static void ClosePort(PortDevice& port) {
        g_seam->calls.push_back("ClosePort " + g_seam->Name(port));
        if (port.IsOpen()) {
            --g_seam->open_ports;
            g_seam->names.erase(port.Descriptor);
        }
        Real().ClosePort(port);
        errno = 0;
    }
    static bool ReadLine(const PortDevice& port, LineRecord& line) {
        if (g_seam->Fails("ReadLine", "ReadLine " + g_seam->Name(port)) || !Real().ReadLine(port, line)) return false;
        if (g_seam->flow_control_on && g_seam->lines_read.empty()) {
            line.Terminal.c_iflag |= IXON | IXOFF;
            line.Terminal.c_cflag |= CRTSCTS;
        }
        g_seam->lines_read.push_back(line);
        return true;
    }
    static bool ApplyLine(const PortDevice& port, const LineRecord& line) {
        g_seam->applied.push_back(line);
        return !g_seam->Fails("ApplyLine", "ApplyLine " + g_seam->Name(port) + " " + std::to_string(line.Baud)) &&
               Real().ApplyLine(port, line);
    }
    static bool SetWriteBound(PortDevice& port, uint32_t constant_ms, uint32_t per_byte_ms) {
        const std::string text = "SetWriteBound " + g_seam->Name(port) + " " + std::to_string(constant_ms) + "+" +
                                 std::to_string(per_byte_ms);
        return !g_seam->Fails("SetWriteBound", text) && Real().SetWriteBound(port, constant_ms, per_byte_ms);
    }
    static bool Purge(const PortDevice& port) {
        return !g_seam->Fails("Purge", "Purge " + g_seam->Name(port)) && Real().Purge(port);
    }
    static Transfer Write(PortDevice& port, const uint8_t* bytes, uint32_t size, uint32_t limit_ms) {
        const bool blocking = limit_ms == 0;
        g_seam->calls.push_back((blocking ? "BlockingWrite " : "Write ") + g_seam->Name(port) + " " + std::to_string(size));
        const int nth = blocking ? ++g_seam->blocking_writes : ++g_seam->bounded_writes;
        const WriteFault& fault = g_seam->write_fault;
        const Broken how = fault.blocking == blocking && fault.nth == nth ? fault.how : Broken::kNone;
        if (how == Broken::kRefused) return Transfer{};
        if (how == Broken::kStalled) return Transfer{0, true};
        const Transfer done = Real().Write(port, bytes, how == Broken::kCut ? size / 2 : size, limit_ms);
        g_seam->written += done.count;
        return done;
    }
    static uint32_t Queued(const PortDevice& port) {
        return g_seam->queued >= 0 ? static_cast<uint32_t>(g_seam->queued) : Real().Queued(port);
    }
    static Transfer Read(PortDevice& port, uint8_t* bytes, uint32_t size, uint32_t limit_ms) {
        g_seam->calls.push_back("Read " + g_seam->Name(port) + " " + std::to_string(size));
        if (g_seam->read_fills) {
            std::memset(bytes, 'r', size);
            return g_seam->read_cut ? Transfer{0, true} : Transfer{size, false};
        }
        if (g_seam->FaultDue("Read")) return Transfer{};
        return Real().Read(port, bytes, size, limit_ms);
    }
    static bool Flush(const PortDevice& port) {
        g_seam->calls.push_back("Flush " + g_seam->Name(port));
        return Real().Flush(port);
    }
    static long ReadImage(os::FileHandle file, uint8_t* bytes, uint32_t size) {
        if (g_seam->FaultDue("ReadImage")) return -1;
        if (++g_seam->image_reads == g_seam->ended_read) return 0;
        if (g_seam->read_cap != 0 && size > g_seam->read_cap) size = g_seam->read_cap;
        return Real().ReadImage(file, bytes, size);
    }
    static void CloseImage(os::FileHandle file) {
        ++g_seam->image_closes;
        Real().CloseImage(file);
    }
    static uint32_t TickCount() { return Real().TickCount() + g_seam->tick_offset; }
    static void Sleep(uint32_t ms) {
        g_seam->sleeps.push_back(ms);
        if (g_seam->fast_pauses) {
            AwaitReader(ms);
        } else {
            Real().Sleep(ms);
        }
    }
    static void DebugOutput(const char* text) {
        g_seam->debug_lines.push_back(text);
        errno = 0;
    }
    static int __stdcall Progress(uint64_t read, uint64_t total, void*) {
        g_seam->progress.push_back(std::to_string(read) + "/" + std::to_string(total));
        return read >= g_seam->cancel_at ? 1 : 0;
    }
};

// Puts the seam's entries in force for its life; the backend's after.
class SeamInForce {
public:
    explicit SeamInForce(Seam& seam) {
        g_seam = &seam;
        if (Session().Serial.Port.IsOpen()) seam.names[Session().Serial.Port.Descriptor] = "h0";
        os::PlatformCalls& calls = os::Platform();
        calls.OpenPort = Entries::OpenPort;
        calls.ClosePort = Entries::ClosePort;
        calls.ReadLine = Entries::ReadLine;
        calls.ApplyLine = Entries::ApplyLine;
        calls.SetWriteBound = Entries::SetWriteBound;
        calls.Purge = Entries::Purge;
        calls.Write = Entries::Write;
        calls.Queued = Entries::Queued;
        calls.Read = Entries::Read;
        calls.Flush = Entries::Flush;
        calls.ReadImage = Entries::ReadImage;
        calls.CloseImage = Entries::CloseImage;
        calls.TickCount = Entries::TickCount;
        calls.Sleep = Entries::Sleep;
        calls.DebugOutput = Entries::DebugOutput;
    }
    ~SeamInForce() {
        os::Platform() = Real();
        g_seam = nullptr;
    }
    SeamInForce(const SeamInForce&) = delete;
    SeamInForce& operator=(const SeamInForce&) = delete;
};

// The offset that brings the backend's tick counter to its wrap-around
// `wrap_in_ms` from now.
uint32_t WrapIn(uint32_t wrap_in_ms) { return 0xFFFFFFFFu - Real().TickCount() - wrap_in_ms; }

std::string Text(const uint8_t* bytes, uint32_t length) { return std::string(reinterpret_cast<const char*>(bytes), length); }

class SerialSeamTest : public ::testing::Test {
protected:
    void TearDown() override { CloseKROService(); }
};

struct OpenCase {
    const char* name;
    const char* fail_call;
    int error;
    int result;
    std::vector<std::string> debug_lines;
    const char* port = nullptr;  // the reader's when null
};

// A failed open leaves the port closed and unlocked, with the failing
// step's errno past its debugger line and the close; the time-outs' bound is
// not one of the steps that fail it.
TEST_F(SerialSeamTest, AnOpenFailsAtTheStepThatFailsAndHoldsNothing) {
    const std::string too_long(kPortNameSize, 'Q');
    const OpenCase cases[] = {
        {"the device will not open", "OpenPort", EACCES, KRO_FAIL, {"Can't open RS-232 port"}},
        {"its settings cannot be read", "ReadLine", EIO, KRO_FAIL, {"GetCommState Failed"}},
        {"its settings are refused", "ApplyLine", ERANGE, KRO_FAIL, {"SetCommState Failed"}},
        {"its write bound is refused", "SetWriteBound", EIO, KRO_OK, {}},
        {"a name whose path would not fit", "", ENAMETOOLONG, KRO_FAIL, {"Can't open RS-232 port"}, too_long.c_str()},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyReader reader;
        ASSERT_FALSE(reader.Path().empty());
        const std::string port = c.port ? c.port : reader.Name();
        Seam seam;
        seam.fail_call = c.fail_call;
        seam.fail_nth = 1;
        seam.error = c.error;
        int result = -1, error = 0;
        {
            const SeamInForce in_force(seam);
            errno = 0;
            result = OpenKROService(KRO_MODE_SERIAL, port.c_str(), "9600", "None");
            error = errno;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(seam.debug_lines, c.debug_lines);
        EXPECT_EQ(seam.open_ports, result == KRO_OK ? 1 : 0) << "a failed open holds no port";
        EXPECT_EQ(Session().Serial.Port.IsOpen(), result == KRO_OK);
        EXPECT_EQ(Session().SessionOpen, result == KRO_OK ? 1 : 0);
        if (result != KRO_OK) {
            EXPECT_EQ(error, c.error) << std::strerror(error);
        }
        if (c.port) {
            EXPECT_EQ(std::count(seam.calls.begin(), seam.calls.end(), "OpenPort session"), 0)
                << "nothing cut short is opened";
        } else if (std::string(c.fail_call) != "OpenPort") {
            EXPECT_EQ(std::string(Session().Serial.DevicePath), reader.Path()) << "kept once the device opened";
        }
        // Nobody holds the device: another program may lock it, and it opens again.
        CloseKROService();
        const int other = open(reader.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
        EXPECT_EQ(OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "9600", "None"), KRO_OK);
        CloseKROService();
    }
}

// A parity text other than the three words keeps the terminal's parity;
// the words set theirs.
TEST_F(SerialSeamTest, ParityTextOutsideTheThreeWordsKeepsTheTerminalsParity) {
    struct Case {
        const char* text;
        tcflag_t parity_bits;
    };
    const tcflag_t odd = PARENB | PARODD;
    for (const Case c : {Case{"None", 0}, Case{"Even", PARENB}, Case{"Odd", odd}, Case{"none", odd},
                         Case{"EVEN", odd}, Case{"Even ", odd}}) {
        SCOPED_TRACE(c.text);
        PtyReader reader;
        Seam seam;
        const SeamInForce in_force(seam);
        os::Platform().ReadLine = [](const PortDevice& port, LineRecord& line) {
            const bool read = Real().ReadLine(port, line);
            line.Terminal.c_cflag |= PARENB | PARODD;  // as a terminal set to odd parity reports it
            return read;
        };
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "9600", c.text), KRO_OK);
        ASSERT_EQ(seam.applied.size(), 1u);
        EXPECT_EQ(seam.applied[0].Terminal.c_cflag & odd, c.parity_bits);
        EXPECT_EQ((seam.applied[0].Terminal.c_iflag & INPCK) != 0, c.parity_bits != 0) << "parity checked when on";
        CloseKROService();
    }
}

struct ExchangeCase {
    const char* name;
    WriteFault write_fault;
    const char* fail_call;
    int result;
    std::vector<std::string> debug_lines;
    size_t bytes_at_reader;
};

// One exchange (the hardware version) with each of its transfers failing in
// turn: the flush follows the write however it ended, only a timed-out write
// writes its debugger line, a frame not sent whole gets no reply, and a
// failed read delivers nothing.
TEST_F(SerialSeamTest, AnExchangeWithEachTransferFailing) {
    const ExchangeCase cases[] = {
        {"nothing fails", {}, "", KRO_OK, {}, 7},
        {"the purge fails", {}, "Purge", KRO_OK, {}, 7},
        {"the write times out", {false, 1, Broken::kStalled}, "", KRO_FAIL, {"message::Read Timerout..."}, 0},
        {"the write is cut short", {false, 1, Broken::kCut}, "", KRO_FAIL, {}, 3},
        {"the write is refused", {false, 1, Broken::kRefused}, "", KRO_FAIL, {}, 0},
        // A read was made and delivered nothing: the version rule passes the
        // count of 0 on.
        {"the read fails", {}, "Read", KRO_OK, {}, 7},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtyReader reader;
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "115200", "None"), KRO_OK);
        Seam seam;
        seam.fail_call = c.fail_call;
        seam.fail_nth = 1;
        seam.write_fault = c.write_fault;
        uint8_t text[KRO_VERSION_BUFFER_SIZE];
        uint32_t length = 0;
        {
            const SeamInForce in_force(seam);
            EXPECT_EQ(KROHWVer(text, &length), c.result);
        }
        EXPECT_EQ(seam.debug_lines, c.debug_lines);
        ASSERT_GE(seam.calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(seam.calls.begin(), seam.calls.begin() + 3),
                  (std::vector<std::string>{"Purge h0", "Write h0 7", "Flush h0"}));
        if (c.result == KRO_OK) {
            EXPECT_EQ(Text(text, length), std::string(c.fail_call) == "Read" ? "" : "KRO-HW 2.1");
        }
        EXPECT_EQ(reader.Received().size(), c.bytes_at_reader) << "in by the end of the reply's wait";
        CloseKROService();
    }
}

// At most 2048 bytes are read, past which the buffer is not touched;
// nothing queued leaves the count as it was and the buffer zeroed; what a
// read cut by its bound left in the buffer is not delivered.
TEST_F(SerialSeamTest, AReplyReadDeliversAtMost2048BytesAndNothingUnfinished) {
    PtyReader reader;
    ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "9600", "None"), KRO_OK);
    Seam seam;
    const SeamInForce in_force(seam);
    seam.read_fills = true;
    uint8_t buffer[2100];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t count = 0;
    seam.queued = 3000;
    EXPECT_EQ(ReadReply(Session().Serial, buffer, &count, 0), ReplyRead::kRead);
    EXPECT_EQ(count, 2048u);
    EXPECT_EQ(seam.calls, std::vector<std::string>{"Read h0 2048"});
    EXPECT_EQ(buffer[2047], 'r');
    EXPECT_EQ(buffer[2048], 0xEE);

    seam.queued = 0;
    count = 77;
    EXPECT_EQ(ReadReply(Session().Serial, buffer, &count, 0), ReplyRead::kNothingQueued);
    EXPECT_EQ(count, 77u);
    const uint8_t zeros[2048] = {};
    EXPECT_EQ(std::memcmp(buffer, zeros, sizeof zeros), 0);
    EXPECT_EQ(buffer[2048], 0xEE);

    seam.queued = 10;
    seam.read_cut = true;
    count = 77;
    EXPECT_EQ(ReadReply(Session().Serial, buffer, &count, 0), ReplyRead::kRead);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::memcmp(buffer, zeros, sizeof zeros), 0);
}

// A frame that follows another closely waits out the rest of the settle
// time before its purge, also when that time reaches past the tick
// counter's wrap; one sent later waits not at all.
TEST_F(SerialSeamTest, AFrameRightAfterAnotherLetsItLeaveBeforeThePurge) {
    PtyReader reader;
    ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader.Name().c_str(), "9600", "None"), KRO_OK);
    Seam seam;
    const SeamInForce in_force(seam);
    const uint8_t frame[7] = {0x1B, 0x42, 0xF0, 0x00, 0x00, 0x4D, 0x0D};
    SendFrame(Session().Serial, frame, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    seam.sleeps.clear();
    SendFrame(Session().Serial, frame, 7);
    EXPECT_TRUE(seam.sleeps.empty());
    for (const uint32_t wrap_in_ms : {0u, 5u}) {  // 0: no wrap
        SCOPED_TRACE(wrap_in_ms);
        seam.tick_offset = wrap_in_ms ? WrapIn(wrap_in_ms) : 0;
        SendFrame(Session().Serial, frame, 7);
        seam.sleeps.clear();
        seam.calls.clear();
        SendFrame(Session().Serial, frame, 7);
        ASSERT_EQ(seam.sleeps.size(), 1u);
        EXPECT_GT(seam.sleeps[0], 0u);
        EXPECT_LE(seam.sleeps[0], kTransmitSettleMs);
        EXPECT_EQ(seam.calls.front(), "Purge h0");
    }
}

// The backend's write waits end at their bound also when the tick counter
// wraps half-way through: a frame's bounded write and a blocking one (the
// update's) on a line that takes no more, a pty pair whose far end nobody
// reads.
TEST_F(SerialSeamTest, WriteWaitsEndAtTheirBoundAcrossTheTickWrap) {
    constexpr uint32_t kBoundMs = 300;
    std::vector<uint8_t> bytes(1 << 20, 'w');
    for (const bool blocking : {false, true}) {
        for (const uint32_t wrap_in_ms : {0u, 100u}) {  // 0: no wrap
            SCOPED_TRACE(std::string(blocking ? "blocking" : "bounded") + (wrap_in_ms ? ", across the wrap" : ""));
            PtyPair line;
            ASSERT_FALSE(line.Name().empty());
            ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, line.Name().c_str(), "115200", "None"), KRO_OK);
            PortDevice& port = Session().Serial.Port;
            Seam seam;
            const SeamInForce in_force(seam);
            seam.tick_offset = wrap_in_ms ? WrapIn(wrap_in_ms) : 0;
            if (blocking) {
                ASSERT_TRUE(os::Platform().SetWriteBound(port, kBoundMs, 0));
            }
            const auto start = Clock::now();
            const Transfer done =
                os::Platform().Write(port, bytes.data(), static_cast<uint32_t>(bytes.size()), blocking ? 0 : kBoundMs);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            EXPECT_TRUE(done.timed_out);
            EXPECT_GT(done.count, 0u) << "what the line took is counted";
            EXPECT_LT(done.count, bytes.size());
            EXPECT_GE(took, kBoundMs - 5);
            EXPECT_LT(took, kBoundMs + 500);
            CloseKROService();
        }
    }
}

// The firmware update: the reader model serves a session at 9600 baud, even
// parity, and takes the direct path unless it is told a firmware version
// of another kind; the image is 50 lines "L10" to "L59".
class FirmwareSeamTest : public ::testing::Test {
protected:
    static std::string Lines(int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "L" + std::to_string(10 + i);
        return lines;
    }

    void SetUp() override {
        char path[] = "/tmp/fw_seam_XXXXXX";
        const int file = mkstemp(path);
        ASSERT_GE(file, 0);
        image_path_ = path;
        std::string image;
        for (int i = 0; i < 50; ++i) image += "L" + std::to_string(10 + i) + "\n";
        ASSERT_EQ(write(file, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        close(file);
    }
    void TearDown() override {
        CloseKROService();
        unlink(image_path_.c_str());
    }

    // A fresh reader and session for each case.
    void Start(reader::ReaderIdentity identity = {}) {
        CloseKROService();
        reader_ = std::make_unique<PtyReader>(identity);
        ASSERT_FALSE(reader_->Path().empty());
        ASSERT_EQ(OpenKROService(KRO_MODE_SERIAL, reader_->Name().c_str(), "9600", "Even"), KRO_OK);
    }

    int Update(Seam& seam) {
        seam.reader = reader_.get();
        seam.fast_pauses = true;
        const SeamInForce in_force(seam);
        return KROFWUpdateEx(image_path_.c_str(), Entries::Progress, nullptr);
    }

    // What reached the reader after the loader-entry frame, once it is all in.
    std::string AfterEntry(const Seam& seam) {
        for (int i = 0; i < 100 && reader_->Received().size() < seam.written; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Bytes received = reader_->Received();
        const Bytes entry(frames::kLoaderEntry.begin(), frames::kLoaderEntry.end());
        const auto found = std::search(received.begin(), received.end(), entry.begin(), entry.end());
        if (found == received.end()) return "(no loader-entry frame)";
        return std::string(found + static_cast<long>(entry.size()), received.end());
    }

    bool Finished() const {
        for (const ReaderEvent& event : reader_->Events())
            if (event.kind == ReaderEvent::Kind::kUpdateFinished) return true;
        return false;
    }

    // The line applied last is the one the update read before anything was
    // sent: the session's, at 9600 baud.
    static void ExpectSavedLineApplied(const Seam& seam) {
        ASSERT_FALSE(seam.lines_read.empty());
        ASSERT_FALSE(seam.applied.empty());
        const LineRecord& saved = seam.lines_read.front();
        const LineRecord& applied = seam.applied.back();
        EXPECT_EQ(applied.Baud, 9600u);
        EXPECT_EQ(applied.Baud, saved.Baud);
        EXPECT_EQ(applied.Terminal.c_iflag, saved.Terminal.c_iflag);
        EXPECT_EQ(applied.Terminal.c_oflag, saved.Terminal.c_oflag);
        EXPECT_EQ(applied.Terminal.c_cflag, saved.Terminal.c_cflag);
        EXPECT_EQ(applied.Terminal.c_lflag, saved.Terminal.c_lflag);
    }

    std::string image_path_;
    std::unique_ptr<PtyReader> reader_;
};

const std::string kFrameB(frames::kLoaderB.begin(), frames::kLoaderB.end());
const std::string kFrameF(frames::kLoaderF.begin(), frames::kLoaderF.end());
const std::string kClosing = std::string(frames::kLoaderE.begin(), frames::kLoaderE.end()) +
                             std::string(frames::kLoaderE.begin(), frames::kLoaderE.end());

struct StreamCase {
    const char* name;
    WriteFault write_fault;  // blocking writes from 1: the 'B' frame, the 50 lines, the 'F' frame
    int failed_image_read;   // image reads from 1
    uint32_t read_cap;
    int ended_read;
    uint64_t cancel_at;
    int result;
    std::string after_entry;
    int blocking_writes;  // the 'B' frame, the lines and the 'F' frame tried, the broken one included
    std::string last_progress;
};

// A stream that breaks stops at once: no line after the break and no 'F'
// frame, the closing exchange still runs (unless the host cancelled before
// the loader heard of an image), the image is closed, the saved settings
// are applied again on the blocking port, and the result is a failure.
TEST_F(FirmwareSeamTest, ABrokenStreamStopsAtOnceAndIsNeverFinished) {
    const std::string all = kFrameB + Lines(50) + kClosing;
    const StreamCase cases[] = {
        {"nothing breaks", {}, 0, 0, 0, UINT64_MAX, KRO_OK, all + kFrameF, 52, "200/200"},
        {"'B' frame cut short", {true, 1, Broken::kCut}, 0, 0, 0, UINT64_MAX, KRO_FAIL, kFrameB.substr(0, 3) + kClosing,
         1, "0/200"},
        {"first line cut short", {true, 2, Broken::kCut}, 0, 0, 0, UINT64_MAX, KRO_FAIL, kFrameB + "L" + kClosing, 2,
         "0/200"},
        {"third line refused", {true, 4, Broken::kRefused}, 0, 0, 0, UINT64_MAX, KRO_FAIL,
         kFrameB + Lines(2) + kClosing, 4, "8/200"},
        {"third line stalls", {true, 4, Broken::kStalled}, 0, 0, 0, UINT64_MAX, KRO_FAIL,
         kFrameB + Lines(2) + kClosing, 4, "8/200"},
        {"'F' frame cut short", {true, 52, Broken::kCut}, 0, 0, 0, UINT64_MAX, KRO_FAIL, all + kFrameF.substr(0, 3), 52,
         "200/200"},
        {"image unreadable", {}, 1, 0, 0, UINT64_MAX, KRO_FAIL, kFrameB + kClosing, 1, "0/200"},
        // The file cut to 100 of its 200 bytes while it streams: its end
        // comes early, and the 25 lines read are all that goes out.
        {"image cut while it streams", {}, 0, 100, 2, UINT64_MAX, KRO_FAIL, kFrameB + Lines(25) + kClosing, 26,
         "100/200"},
        {"image empty when first read", {}, 0, 0, 1, UINT64_MAX, KRO_FAIL, kFrameB + kClosing, 1, "0/200"},
        {"cancelled before the 'B' frame", {}, 0, 0, 0, 0, KRO_FAIL, "", 0, "0/200"},
        {"cancelled half-way", {}, 0, 0, 0, 100, KRO_FAIL, kFrameB + Lines(25) + kClosing, 26, "100/200"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Seam seam;
        seam.write_fault = c.write_fault;
        if (c.failed_image_read) {
            seam.fail_call = "ReadImage";
            seam.fail_nth = c.failed_image_read;
        }
        seam.read_cap = c.read_cap;
        seam.ended_read = c.ended_read;
        seam.cancel_at = c.cancel_at;

        EXPECT_EQ(Update(seam), c.result);
        EXPECT_EQ(AfterEntry(seam), c.after_entry);
        EXPECT_EQ(Finished(), c.result == KRO_OK);
        EXPECT_EQ(seam.blocking_writes, c.blocking_writes) << "no line after the break";
        EXPECT_EQ(seam.image_closes, 1);
        EXPECT_EQ(seam.calls.back(), "ApplyLine h1 9600") << "the saved settings are applied again";
        ExpectSavedLineApplied(seam);
        EXPECT_EQ(Session().SessionOpen, 1);
        ASSERT_FALSE(seam.progress.empty());
        EXPECT_EQ(seam.progress.front(), "0/200") << "before the 'B' frame";
        EXPECT_EQ(seam.progress.back(), c.last_progress);
    }
}

struct StepCase {
    const char* name;
    const char* fail_call;
    int fail_nth;
    std::string port_after;
    std::string last_call;
    bool finished = false;  // the reader took the image
};

// Each step of the update failing in turn gives 1. From the saving of the
// settings on, they are applied again from the update's own record on
// every way out that leaves a port to apply them to.
TEST_F(FirmwareSeamTest, EachFailingStepLeavesItsState) {
    const StepCase cases[] = {
        {"saving the settings", "ReadLine", 1, "h0", "ReadLine h0"},
        {"purge before the loader entry", "Purge", 2, "h0", "ApplyLine h0 9600"},
        {"settings before reopening", "ReadLine", 2, "h0", "ApplyLine h0 9600"},
        {"blocking open", "OpenPort", 1, "invalid", "ApplyLine invalid 115200"},
        {"settings of the reopened port", "ApplyLine", 1, "h1", "ApplyLine h1 9600"},
        {"write bound of the reopened port", "SetWriteBound", 1, "h1", "ApplyLine h1 9600"},
        {"restore", "ApplyLine", 2, "h1", "ApplyLine h1 9600", true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        Seam seam;
        seam.fail_call = c.fail_call;
        seam.fail_nth = c.fail_nth;
        EXPECT_EQ(Update(seam), KRO_FAIL);
        EXPECT_EQ(seam.Name(Session().Serial.Port), c.port_after);
        EXPECT_EQ(Session().SessionOpen, 1);
        ASSERT_FALSE(seam.calls.empty());
        EXPECT_EQ(seam.calls.back(), c.last_call);
        EXPECT_EQ(seam.image_closes, 1);
        EXPECT_EQ(seam.open_ports, c.port_after == "invalid" ? -1 : 0) << "h0 closed, at most one port held";
        EXPECT_EQ(Finished(), c.finished);
        if (c.last_call.find(" 9600") != std::string::npos) ExpectSavedLineApplied(seam);
        if (c.fail_nth == 1 && std::string(c.fail_call) == "ReadLine") {
            EXPECT_TRUE(reader_->Received().empty()) << "nothing sent before the settings are saved";
        }
    }
}

struct ReconnectCase {
    const char* name;
    const char* fail_call;
    int fail_nth;
    int result;
    std::string last_call;
};

// On the reconnect path the session is closed and opened again at 115200
// baud; however the update ends after that, the line it saved first comes
// back, with its flow control off as the reopened session has it.
TEST_F(FirmwareSeamTest, OnTheReconnectPathTheSavedLineComesBackWithoutFlowControl) {
    const ReconnectCase cases[] = {
        {"nothing fails", "", 0, KRO_OK, "ApplyLine h2 9600"},
        // Reads: the version query's, then the loader's answer.
        {"the loader's answer is not read", "Read", 2, KRO_FAIL, "ApplyLine h1 9600"},
        // Purges: the version frame's, the two 'E' frames', then the one before the loader entry.
        {"purge before the loader entry", "Purge", 4, KRO_FAIL, "ApplyLine h1 9600"},
        {"blocking open", "OpenPort", 2, KRO_FAIL, "ApplyLine invalid 115200"},
    };
    reader::ReaderIdentity identity;
    identity.firmware_version = {'X', '1', '-', '0', '9'};
    for (const ReconnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(identity);
        Seam seam;
        seam.fail_call = c.fail_call;
        seam.fail_nth = c.fail_nth;
        seam.flow_control_on = true;
        EXPECT_EQ(Update(seam), c.result);
        EXPECT_EQ(Finished(), c.result == KRO_OK);
        ASSERT_FALSE(seam.calls.empty());
        EXPECT_EQ(seam.calls.back(), c.last_call);
        EXPECT_EQ(std::count(seam.calls.begin(), seam.calls.end(), "OpenPort session"), 1) << "reopened once";
        EXPECT_EQ(Session().SessionOpen, 1);
        if (c.last_call.find(" 9600") == std::string::npos) continue;
        ASSERT_FALSE(seam.lines_read.empty());
        const LineRecord& saved = seam.lines_read.front();
        const LineRecord& restored = seam.applied.back();
        EXPECT_EQ(restored.Baud, 9600u);
        EXPECT_EQ(restored.Terminal.c_iflag, saved.Terminal.c_iflag & ~static_cast<tcflag_t>(IXON | IXOFF));
        EXPECT_EQ(restored.Terminal.c_cflag, saved.Terminal.c_cflag & ~static_cast<tcflag_t>(CRTSCTS));
        EXPECT_EQ(restored.Terminal.c_lflag, saved.Terminal.c_lflag);
    }
}

// The reconnect path's reopening of the session fails: no session is left
// open and no port held.
TEST_F(FirmwareSeamTest, AFailedReconnectLeavesNoSession) {
    reader::ReaderIdentity identity;
    identity.firmware_version = {'X', '1', '-', '0', '9'};
    Start(identity);
    Seam seam;
    seam.fail_call = "OpenPort";
    seam.fail_nth = 1;
    EXPECT_EQ(Update(seam), KRO_FAIL);
    EXPECT_EQ(Session().SessionOpen, 0);
    EXPECT_FALSE(Session().Serial.Port.IsOpen());
    EXPECT_EQ(seam.open_ports, -1) << "the session's port closed, none opened";
    ASSERT_GE(seam.calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(seam.calls.end() - 2, seam.calls.end()),
              (std::vector<std::string>{"OpenPort session", "ClosePort invalid"}))
        << "the session's own open, and nothing on the port after it";
    EXPECT_EQ(seam.debug_lines, std::vector<std::string>{"Can't open RS-232 port"});
    EXPECT_EQ(seam.image_closes, 1);
}

}  // namespace
}  // namespace kro
