// The serial command set through the DLL's exports, byte for byte on the
// wire, against the reader simulator on the other end of the pty pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "serial_fixture.h"
#include "unix_tty.h"

namespace kro::test {
namespace {

using Lines = std::vector<std::string>;

// The check byte comes from the row as a literal, so an expected frame shares no arithmetic with
// the library. For the status write of 0x41, the bytes before it add up to 1B+42+02+01+41 = A1.
// With 0xA0 they add up to 0x100, and the low byte 0x00 is sent.
Bytes Frame(uint8_t command, uint8_t arg1, uint8_t arg2, uint8_t check) {
    return {0x1B, 0x42, command, arg1, arg2, check, 0x0D};
}

// One export call, the frame it must send, the reply the reader gives and
// the result the export must report.
struct ExchangeCase {
    const char* name;
    std::function<int()> call;
    Bytes frame;
    // Empty means the reader stays silent, as for the one-way commands; the loop picks its
    // simulator call by this.
    Bytes reply;
    int result;
};

TEST_F(SerialTest, EachExportSendsItsFrameAndReadsItsReply) {
    // These are static so that the lambdas in the table can use them without capturing. They keep
    // their values from row to row, so each write or compare row sets what it sends first, while
    // the read rows take whatever is there.
    static uint8_t buffer[2048];
    static uint32_t length;
    static uint8_t value, first, second;
    // Besides plain exchanges, the rows fix how replies are judged: a write fails when the echo
    // differs (0xA0 sent, 0xA1 back), and an ID code reply must be exactly two bytes. 0x13C and
    // 0x13F have '<' and '?' as their low bytes, yet they must send the read frame, so the
    // operation is compared as a whole int and not cut to a byte.
    const ExchangeCase cases[] = {
        {"HWVer", [] { return Kro().KROHWVer(buffer, &length); }, Frame(0x00, 0, 0, 0x5D), {'H', '1'}, 0},
        {"FWVer", [] { return Kro().KROFWVer(buffer, &length); }, Frame(0x01, 0, 0, 0x5E), {'F', '2'}, 0},
        {"Status read", [] { return Kro().KROStatus('=', &value); }, Frame(0x02, 0, 0, 0x5F), {0x07}, 0},
        {"Status write 0x41", [] { value = 0x41; return Kro().KROStatus('<', &value); }, Frame(0x02, 1, 0x41, 0xA1), {0x41}, 0},
        {"Status write 0xA0 wraps", [] { value = 0xA0; return Kro().KROStatus('<', &value); }, Frame(0x02, 1, 0xA0, 0x00), {0xA1}, 1},
        {"Status compare 0x13C", [] { value = 5; return Kro().KROStatus(0x13C, &value); }, Frame(0x02, 0, 0, 0x5F), {5}, 0},
        {"UART read", [] { return Kro().KROUART('=', &value); }, Frame(0x03, 0, 0, 0x60), {0x03}, 0},
        {"UART write", [] { value = 0x9F; return Kro().KROUART('<', &value); }, Frame(0x03, 1, 0x9F, 0x00), {0x9F}, 0},
        {"IDCode read", [] { return Kro().KROIDCode('=', &first, &second); }, Frame(0x10, 0, 0, 0x6D), {1, 2}, 0},
        {"IDCode write FF FF", [] { first = second = 0xFF; return Kro().KROIDCode('<', &first, &second); }, Frame(0x11, 0xFF, 0xFF, 0x6C), {0xFF, 0xFF}, 0},
        {"IDCode 3-byte reply", [] { return Kro().KROIDCode('=', &first, &second); }, Frame(0x10, 0, 0, 0x6D), {1, 2, 3}, 1},
        {"ReadID", [] { return Kro().KROReadID('=', buffer, &length); }, Frame(0x12, 0, 0, 0x6F), {'K', 0, 'Y'}, 0},
        {"ReadID '?'", [] { return Kro().KROReadID('?', buffer, &length); }, Frame(0x12, 1, 0, 0x70), {'K'}, 0},
        {"ReadID 0x13F", [] { return Kro().KROReadID(0x13F, buffer, &length); }, Frame(0x12, 0, 0, 0x6F), {'K'}, 0},
        {"PreAmble get", [] { return Kro().KROPreAmble('=', buffer, &length); }, Frame(0x20, 0, 0, 0x7D), {0}, 0},
        {"PostAmble get", [] { return Kro().KROPostAmble(0, buffer, &length); }, Frame(0x24, 0, 0, 0x85), {0}, 0},
        {"RemoveAmble get", [] { return Kro().KRORemoveAmble(0, buffer, &length); }, Frame(0x28, 0, 0, 0x89), {0}, 0},
        {"PreAmblePS2 get", [] { return Kro().KROPreAmblePS2(0, buffer, &length); }, Frame(0x30, 0, 0, 0x8D), {0}, 0},
        {"PostAmblePS2 get", [] { return Kro().KROPostAmblePS2(0, buffer, &length); }, Frame(0x34, 0, 0, 0x95), {0}, 0},
        {"RemoveAmblePS2 get", [] { return Kro().KRORemoveAmblePS2(0x13C, buffer, &length); }, Frame(0x38, 0, 0, 0x99), {0}, 0},
        {"BuzzerOn", [] { return Kro().KROBuzzerOn(); }, Frame(0x40, 0, 0, 0x9D), {}, 0},
        {"SaveData", [] { return Kro().KROSaveData(); }, Frame(0xF0, 1, 0, 0x4E), {}, 0},
        {"ResetDefault", [] { Kro().KROResetDefault(); return 0; }, Frame(0xF0, 0, 0, 0x4D), {}, 0},
    };
    OpenSession();
    for (const ExchangeCase& c : cases) {
        // Without the reset, Received() would still hold the previous row's frame and the exact
        // comparison below would fail.
        Sim().Reset();
        if (c.reply.empty()) Sim().Ignore(7); else Sim().AnswerFrame(c.reply);
        EXPECT_EQ(c.call(), c.result) << c.name;
        // A one-way command may return before its bytes have crossed the pty, so the test waits
        // for the whole frame before it compares.
        ASSERT_TRUE(Sim().WaitForBytes(c.frame.size(), 1000)) << c.name;
        EXPECT_EQ(Sim().Received(), c.frame) << c.name;
    }
    EXPECT_TRUE(debug_.Lines().empty());
}

// Against kro-sim's reader model: what is written comes back.
TEST_F(SerialTest, SettingsRoundTripWithTheVirtualReader) {
    reader::ReaderIdentity identity;
    identity.hardware_version = {'H', 'W', '-', '9'};
    Sim().Serve(reader::ReaderModel(identity));
    OpenSession();

    uint8_t text[2048];
    uint32_t length = 0;
    ASSERT_EQ(kro().KROHWVer(text, &length), 0);
    // The string is built from the reported length, because nothing here relies on a terminating
    // NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "HW-9");

    uint8_t status = 0x5A;
    EXPECT_EQ(kro().KROStatus('<', &status), 0);
    // Cleared so that the 0x5A checked below can only have come from the reader.
    status = 0;
    EXPECT_EQ(kro().KROStatus('=', &status), 0);
    EXPECT_EQ(status, 0x5A);
    // The reader holds 0x5A from the write above, so comparing with 0x5B must report 1 although
    // the exchange itself succeeds.
    uint8_t other = 0x5B;
    EXPECT_EQ(kro().KROStatus('?', &other), 1);  // compare: differs

    uint8_t first = 0x12, second = 0x34;
    EXPECT_EQ(kro().KROIDCode('<', &first, &second), 0);
    EXPECT_EQ(kro().KROIDCode(0, &first, &second), 0);

    // The carriage return is also the byte that ends a command frame; inside an affix it must
    // travel as plain data, carried by the length byte.
    const uint8_t affix[] = {'>', '>', '\r'};
    length = sizeof affix;
    EXPECT_EQ(kro().KRORemoveAmblePS2('<', const_cast<uint8_t*>(affix), &length), 0);
    // Zeroed so that the 3 checked below is the reader's count and not the one left over from the
    // set.
    length = 0;
    ASSERT_EQ(kro().KRORemoveAmblePS2('=', text, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(text, affix, 3), 0);
}

TEST_F(SerialTest, RepliesLandInTheCallersVariables) {
    OpenSession();
    uint8_t text[2048];
    // The fill pattern shows any byte written past the reply: after the four bytes of "V1.2",
    // text[4] must still be 0xEE, so not even a terminator is added.
    std::memset(text, 0xEE, sizeof text);
    uint32_t length = 0;

    Sim().AnswerFrame({'V', '1', '.', '2'});
    ASSERT_EQ(kro().KROFWVer(text, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "V1.2");
    EXPECT_EQ(text[4], 0xEE);

    uint8_t status = 0x00;
    // A status read takes the first byte and still succeeds when more follow, unlike the ID code,
    // which insists on its exact size.
    Sim().AnswerFrame({0x5A, 0x99});
    ASSERT_EQ(kro().KROStatus('=', &status), 0);
    EXPECT_EQ(status, 0x5A);

    uint8_t first = 9, second = 9;
    Sim().AnswerFrame({0xAB});
    EXPECT_EQ(kro().KROIDCode('=', &first, &second), 1);  // one byte is not an ID code
    EXPECT_EQ(first, 9);
    EXPECT_EQ(second, 9);

    // The first byte of an affix reply is the count. It is reported through length and not copied,
    // so the text starts at 'a'.
    Sim().AnswerFrame({0x03, 'a', 'b', 'c'});
    ASSERT_EQ(kro().KROPostAmblePS2('=', text, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(text, "abc", 3), 0);
}

// The affix set has its own layout: 1B 42, the command, the length byte, then the data, with no
// check byte and no closing carriage return. Only the size of the reply decides the result. Three
// data bytes need four back, and three back give 1.
TEST_F(SerialTest, AffixSetSendsLengthByteAndAllDataAndNeedsLengthPlusOne) {
    struct Case {
        uint32_t length;
        size_t reply_size;
        int result;
    };
    OpenSession();
    for (const Case c : {Case{0, 1, 0}, Case{3, 4, 0}, Case{3, 3, 1}, Case{255, 256, 0}, Case{255, 255, 1}}) {
        Sim().Reset();
        Bytes text(c.length);
        // A running alphabet makes a lost, repeated or shifted byte show up in the comparison,
        // which a constant fill would hide.
        for (uint32_t i = 0; i < c.length; ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
        // The reader answers once the four header bytes and all the data have arrived; the 0x06
        // content is arbitrary.
        Sim().Answer(c.length + 4, Bytes(c.reply_size, 0x06));
        uint32_t length = c.length;
        EXPECT_EQ(kro().KROPostAmblePS2('<', text.data(), &length), c.result) << c.length;
        EXPECT_EQ(length, c.length);
        Bytes expected = {0x1B, 0x42, 0x35, static_cast<uint8_t>(c.length)};
        for (const uint8_t byte : text) expected.push_back(byte);
        EXPECT_EQ(Sim().Received(), expected) << c.length;
    }
}

// A string the length byte cannot carry is refused by every affix export:
// its bytes past the count would reach the reader as frames of their own.
TEST_F(SerialTest, AffixSetAbove255BytesIsRefusedWithNothingSent) {
    using AffixFn = KroApi::OpBufferFn;
    const AffixFn exports[] = {kro().KROPreAmble,    kro().KROPostAmble,    kro().KRORemoveAmble,
                               kro().KROPreAmblePS2, kro().KROPostAmblePS2, kro().KRORemoveAmblePS2};
    OpenSession();
    // Bytes 256 on hold a status-set frame, as a caller's data might.
    Bytes text(300, 'A');
    const Bytes status_set = {0x1B, 0x42, 0x02, 0x01, 0x41, 0xA1, 0x0D};
    std::copy(status_set.begin(), status_set.end(), text.begin() + 256);
    const Bytes before = text;
    for (const AffixFn affix : exports) {
        // 256 is the first length that does not fit: cut to a byte it would be 0, and 300 would be
        // 44. 0xFFFFFFFF is also far larger than the buffer, so the refusal has to come before any
        // of the text is read.
        for (const uint32_t sent_length : {256u, 300u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(sent_length);
            uint32_t length = sent_length;
            EXPECT_EQ(affix('<', text.data(), &length), 1);
            EXPECT_EQ(length, sent_length);
            EXPECT_EQ(text, before);
        }
    }
    // Gives bytes sent by mistake time to cross the pty; an immediate look could find the line
    // empty too early.
    Sleep(100);
    EXPECT_EQ(Sim().Received(), Bytes{});
}

TEST_F(SerialTest, NoReplyLeavesCallersVariablesUntouched) {
    OpenSession();
    uint8_t text[2048];
    std::memset(text, 0xEE, sizeof text);
    // 77, 0x33 and the 0xEE fill are marks that no reply supplies here, so any change to them
    // comes from the library.
    uint32_t length = 77;
    uint8_t value = 0x33;
    const double start = NowMs();
    EXPECT_EQ(kro().KROReadID('=', text, &length), 1);
    EXPECT_GE(NowMs() - start, 195.0);  // the full wait, then nothing
    EXPECT_EQ(kro().KROGetID(text, &length), 1);
    EXPECT_EQ(kro().KROStatus('=', &value), 1);
    EXPECT_EQ(kro().KROPreAmble('=', text, &length), 1);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(value, 0x33);
    EXPECT_EQ(text[0], 0xEE);
    // This call has to stay last, since it overwrites the 77 that the checks above rely on.
    EXPECT_EQ(kro().KROHWVer(text, &length), 1);
    EXPECT_EQ(length, 0u);  // the version exports clear the length first
}

TEST_F(SerialTest, WithoutSessionNothingReachesTheLine) {
    uint8_t text[2048];
    uint32_t length = 5;
    uint8_t a = 1, b = 2;
    // Every pointer passed here is valid, so the 1 can only come from the missing session and not
    // from the null checks.
    const std::function<int()> session_tested[] = {
        [&] { return kro().KROStatus('=', &a); },
        [&] { return kro().KROUART('<', &a); },
        [&] { return kro().KROIDCode('=', &a, &b); },
        [&] { return kro().KROSaveData(); },
        [&] { return kro().KROBuzzerOn(); },
        [&] { return kro().KROGetID(text, &length); },
        [&] { return kro().KROReadID('?', text, &length); },
        [&] { return kro().KROPreAmble('<', text, &length); },
        [&] { return kro().KRORemoveAmblePS2('=', text, &length); },
    };
    for (const auto& call : session_tested) EXPECT_EQ(call(), 1);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(a, 1);
    // These run without the session test but find no port.
    EXPECT_EQ(kro().KROHWVer(text, &length), 1);
    EXPECT_EQ(length, 0u);
    length = 5;
    EXPECT_EQ(kro().KROFWVer(text, &length), 1);
    EXPECT_EQ(length, 0u);
    // It reports no result, so the empty line and empty debug output at the end are what verify
    // it.
    kro().KROResetDefault();

    // After a close, too.
    OpenSession();
    kro().CloseKROService();
    EXPECT_EQ(kro().KROBuzzerOn(), 1);
    Sleep(50);
    EXPECT_TRUE(Sim().Received().empty());
    EXPECT_TRUE(debug_.Lines().empty());
}

TEST_F(SerialTest, NullPointersReturnOneAndSendNothing) {
    // With a session open, the 1 from each call must come from its null check.
    OpenSession();
    uint8_t text[16];
    uint32_t length = 3;
    uint8_t byte = 0;
    const std::function<int()> calls[] = {
        [&] { return kro().KROHWVer(nullptr, &length); },
        [&] { return kro().KROFWVer(text, nullptr); },
        [&] { return kro().KROStatus('<', nullptr); },
        [&] { return kro().KROUART('=', nullptr); },
        [&] { return kro().KROIDCode('=', &byte, nullptr); },
        [&] { return kro().KROIDCode('<', nullptr, &byte); },
        [&] { return kro().KROGetID(nullptr, &length); },
        [&] { return kro().KROReadID('=', text, nullptr); },
        [&] { return kro().KROPreAmble('<', nullptr, &length); },
        [&] { return kro().KRORemoveAmble('=', text, nullptr); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), 1);
    // The version exports clear the length on a failed read, but here it stays 3, so their null
    // check comes before the clearing.
    EXPECT_EQ(length, 3u);
    Sleep(50);
    EXPECT_TRUE(Sim().Received().empty());
    // The session must be closed first: an open during a session returns 0 without looking at its
    // arguments, and the null checks would not be reached.
    kro().CloseKROService();
    EXPECT_EQ(kro().OpenKROService(50, nullptr, "115200", "None"), 1);
    EXPECT_EQ(kro().OpenKROService(50, HostPort(), nullptr, "None"), 1);
    EXPECT_EQ(debug_.Lines(), (Lines{"Can't open RS-232 port", "Can't open RS-232 port"}));
    EXPECT_EQ(kro().KROBuzzerOn(), 1);  // no session was left open
}

TEST_F(SerialTest, SecondOpenIsIgnoredAndCloseIsIdempotent) {
    OpenSession();
    // Null arguments are accepted here because the open session is noticed before any of them is
    // used.
    EXPECT_EQ(kro().OpenKROService(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(kro().OpenKROService(50, "COM99", "9600", "Odd"), 0);
    EXPECT_EQ(debug_.Lines(), (Lines{"KRO Service already open", "KRO Service already open"}));
    // The first session still talks on its port.
    Sim().AnswerFrame({0x01});
    uint8_t value = 0;
    EXPECT_EQ(kro().KROStatus('=', &value), 0);
    EXPECT_EQ(value, 0x01);
    EXPECT_EQ(kro().CloseKROService(), 0);
    EXPECT_EQ(kro().CloseKROService(), 0);
    EXPECT_EQ(kro().KROStatus('=', &value), 1);
    // The port was really released: it opens again at once.
    EXPECT_EQ(kro().OpenKROService(50, HostPort(), "115200", "None"), 0);
}

// The Windows error GetCommState gives for the rig's port that is no serial
// device, read straight from the platform.
DWORD GetCommStateErrorOf(const char* port) {
    const std::string path = std::string("\\\\.\\") + port;
    // The port is opened for overlapped, unshared access as the library does, so GetCommState
    // meets the same kind of handle.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    // Zero stands both for a port that cannot be opened and for one that answers as a serial port.
    // The caller's assertion rejects both.
    if (handle == INVALID_HANDLE_VALUE) return 0;
    DCB line{};
    line.DCBlength = sizeof line;
    // The error is taken before CloseHandle, which may replace the thread's last error.
    const DWORD error = GetCommState(handle, &line) ? 0 : GetLastError();
    CloseHandle(handle);
    return error;
}

// A failed open writes its message, leaves no session, and leaves the
// Windows error of the step that failed as the thread's last error.
TEST_F(SerialTest, OpenFailuresWriteTheirMessageSayWhyAndLeaveNoSession) {
    struct Case {
        const char* port;
        const char* message;
        DWORD error;
    };
    // 4 + 124 + 1 = 129 bytes, one too many; a name of 123 characters would just fit.
    const std::string too_long(124, 'C');  // "\\.\" + 124 + NUL does not fit 128 bytes
    const DWORD not_serial = GetCommStateErrorOf(NullPort());
    ASSERT_NE(not_serial, 0u) << NullPort() << " reads as a serial port";
    ASSERT_STRNE(DeniedPort(), "") << "the rig maps no port that is refused with access denied";
    const Case cases[] = {
        {MissingPort(), "Can't open RS-232 port", ERROR_FILE_NOT_FOUND},
        {DeniedPort(), "Can't open RS-232 port", ERROR_ACCESS_DENIED},
        {NullPort(), "GetCommState Failed", not_serial},
        {too_long.c_str(), "Can't open RS-232 port", ERROR_FILENAME_EXCED_RANGE},
        {nullptr, "Can't open RS-232 port", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        const char* name = c.port ? c.port : "(null)";
        debug_.Clear();
        // A value that no case expects, so an error left by an earlier case cannot pass for this
        // one's.
        SetLastError(0xDEAD);
        EXPECT_EQ(kro().OpenKROService(50, c.port, "115200", "None"), 1) << name;
        EXPECT_EQ(GetLastError(), c.error) << name;
        EXPECT_EQ(debug_.Lines(), Lines{c.message}) << name;
        EXPECT_EQ(kro().KROBuzzerOn(), 1) << name;
    }
    // The port itself opens straight afterwards.
    EXPECT_EQ(kro().OpenKROService(50, HostPort(), "115200", "None"), 0);
}

TEST_F(SerialTest, LineSettingsReachThePty) {
    const char* tty = std::getenv("KRO_HOST_TTY");
    ASSERT_NE(tty, nullptr);
    struct Case {
        const char* baud;
        const char* parity;
        unsigned long speed;
        bool parodd;
    };
    // The baud text is read as a number that may follow blanks and ends at the first non-digit, so
    // "9600abc" gives 9600. The parodd flag is false for both "None" and "Even", so these cases
    // tell only odd parity apart.
    for (const Case c : {Case{"115200", "Odd", 115200, true}, Case{"9600abc", "None", 9600, false},
                         Case{"  19200", "Odd", 19200, true}, Case{"57600", "Even", 57600, false}}) {
        ASSERT_EQ(kro().OpenKROService(50, HostPort(), c.baud, c.parity), 0) << c.baud;
        // The settings are read while the session still holds the port, since they are what the
        // open has just applied.
        const TtySettings seen = ReadTty(tty);
        ASSERT_TRUE(seen.ok);
        EXPECT_EQ(seen.speed, c.speed) << c.baud;
        EXPECT_EQ(seen.parodd, c.parodd) << c.parity;
        // Without this close the next open would be ignored, still return 0, and leave the first
        // case's settings on the line.
        kro().CloseKROService();
    }
}

TEST_F(SerialTest, ReplyIsCutAt2048AndTheRestStaysQueued) {
    OpenSession();
    Bytes big(3000);
    // The pattern repeats every 251 bytes, which does not divide 2048, so the rest starts with 40
    // and not 0. A second read that began again at the front would be noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 251);
    uint8_t id[2048];
    uint32_t length = 0;

    // The rest is taken by a following KROGetID...
    Sim().AnswerFrame(big);
    ASSERT_EQ(kro().KROReadID('=', id, &length), 0);
    EXPECT_EQ(length, 2048u);
    EXPECT_TRUE(std::equal(id, id + 2048, big.begin()));
    // KROGetID sends no frame and therefore purges nothing; it finds the 3000 - 2048 = 952 bytes
    // still queued.
    ASSERT_EQ(kro().KROGetID(id, &length), 0);
    EXPECT_EQ(length, 952u);
    EXPECT_TRUE(std::equal(id, id + 952, big.begin() + 2048));

    // ...or discarded by the next frame's purge.
    Sim().AnswerFrame(big);
    ASSERT_EQ(kro().KROReadID('=', id, &length), 0);
    Sim().AnswerFrame({0x42});
    uint8_t status = 0;
    ASSERT_EQ(kro().KROStatus('=', &status), 0);
    EXPECT_EQ(status, 0x42);
    // Neither the 952 old bytes nor part of the status reply may be left in the queue.
    EXPECT_EQ(kro().KROGetID(id, &length), 1);
}

TEST_F(SerialTest, BytesAfterTheWaitAreNotPartOfTheReply) {
    OpenSession();
    // The seven bytes of the frame trigger both parts: "EAR" at once and "LATE" 450 ms later,
    // after KROReadID has stopped waiting.
    Sim().On(7, {{0, {'E', 'A', 'R'}}, {450, {'L', 'A', 'T', 'E'}}});
    uint8_t id[2048];
    uint32_t length = 0;
    ASSERT_EQ(kro().KROReadID('=', id, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "EAR");
    ASSERT_TRUE(Sim().WaitIdle(2000));
    // The simulator being idle means only that it has written its bytes; the pause lets them reach
    // the port's input queue.
    Sleep(50);
    ASSERT_EQ(kro().KROGetID(id, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "LATE");
}

TEST_F(SerialTest, GetIdCollectsEverythingSinceTheLastPurge) {
    OpenSession();
    Sim().Ignore(7);
    // The purge comes before this frame is sent, so it marks the start of what KROGetID collects
    // below.
    ASSERT_EQ(kro().KROBuzzerOn(), 0);
    Sim().Send({'B', 'Z'});           // an answer to the one-way command
    Sim().Send({'I', 'D', '1', '\r'});  // two IDs sent on the reader's own
    Sim().Send({'I', 'D', '2', '\r'});
    ASSERT_TRUE(Sim().WaitIdle(1000));
    Sleep(50);
    uint8_t id[2048];
    uint32_t length = 0;
    ASSERT_EQ(kro().KROGetID(id, &length), 0);
    // Everything queued comes back as one run in order of arrival, carriage returns included;
    // splitting it into IDs is left to the caller.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "BZID1\rID2\r");
    // An ID nobody collected is dropped by the next frame.
    Sim().Send({'I', 'D', '3'});
    ASSERT_TRUE(Sim().WaitIdle(1000));
    Sleep(50);
    Sim().AnswerFrame({'N', 'E', 'W'});
    ASSERT_EQ(kro().KROReadID('=', id, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), "NEW");
}

}  // namespace
}  // namespace kro::test
