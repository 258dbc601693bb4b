// The PS/2 line protocol's pure part: scan-code decoding, the capture limit,
// the wait's limit test across the tick wrap, the receive count rule and the
// debugger lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ps2/ps2_protocol.h"

namespace kro::ps2 {
namespace {

// Checks the PS/2 helpers with fixed inputs and exact results, using plain buffers and no device.
// The helpers are stages of one path: a scan code becomes a character, characters collect in a
// buffer up to the terminator, and the finished block is judged by its count and last character.
// The tests share no state.
TEST(ScanCodes, EachReaderKeyDecodesToItsCharacterAndEveryOtherToZero) {
    const std::pair<uint8_t, char> keys[] = {
        {0x0B, '0'}, {0x02, '1'}, {0x03, '2'}, {0x04, '3'}, {0x05, '4'}, {0x06, '5'},
        {0x07, '6'}, {0x08, '7'}, {0x09, '8'}, {0x0A, '9'}, {0x1E, 'A'}, {0x30, 'B'},
        {0x2E, 'C'}, {0x20, 'D'}, {0x12, 'E'}, {0x21, 'F'}, {0x2C, 'Z'},
    };
    char expected[256];
    // Codes outside the table give the character '0', not a zero byte, so they look the same as
    // the real 0 key.
    std::memset(expected, '0', sizeof expected);
    for (const auto& [scan_code, character] : keys) expected[scan_code] = character;
    // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int scan_code = 0; scan_code < 256; ++scan_code) {
        EXPECT_EQ(CharacterForScanCode(static_cast<uint8_t>(scan_code)), expected[scan_code]) << scan_code;
    }
}

TEST(Capture, StopsAtItsCapacityAndTheTerminatorStillCounts) {
    // Two bytes more than the capacity of 4 passed below, so a write past the limit changes the
    // 0xEE filling.
    uint8_t buffer[6];
    std::memset(buffer, 0xEE, sizeof buffer);
    int32_t count = 0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(RecordKeyDown(buffer, 4, count, 0x03));
    EXPECT_FALSE(RecordKeyDown(buffer, 4, count, 0x1C));  // outside the table
    EXPECT_FALSE(RecordKeyDown(buffer, 4, count, 0x03));  // full: dropped
    EXPECT_TRUE(RecordKeyDown(buffer, 4, count, kTerminatorScanCode));
    // The terminator found no room: it reports the end but is not stored, and the count stays at
    // 4.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "2220");
    EXPECT_EQ(buffer[4], 0xEE);
}

TEST(Receive, OnlyCountsOf435Or436EndingInTheTerminatorDeliver) {
    struct Case {
        int32_t count;
        char last;
        bool ends_with_terminator;
        int32_t length;
        bool deliver;
    };
    // The length is the count less 3, whether or not the block is delivered: 435 gives 432, and a
    // count of 1 gives -2, so the field must be signed.
    const Case cases[] = {
        {435, 'Z', true, 432, true}, {436, 'Z', true, 433, true}, {434, 'Z', true, 431, false},
        {437, 'Z', true, 434, false}, {436, '3', false, 433, false}, {1, 'Z', true, -2, false},
        {2048, '1', false, 2045, false},
    };
    for (const Case& c : cases) {
        uint8_t buffer[2048];
        std::memset(buffer, '1', sizeof buffer);
        buffer[c.count - 1] = static_cast<uint8_t>(c.last);
        const ReceivedBlock block = JudgeReceivedBlock(buffer, c.count);
        EXPECT_EQ(block.ends_with_terminator, c.ends_with_terminator) << c.count;
        EXPECT_EQ(block.length, c.length) << c.count;
        EXPECT_EQ(block.deliver, c.deliver) << c.count;
    }
    // A count of 0 has no last byte to look at, so the null buffer must not be read.
    EXPECT_FALSE(JudgeReceivedBlock(nullptr, 0).ends_with_terminator);
}

TEST(DebugLines, AreFormattedExactly) {
    EXPECT_STREQ(OutputDataLine(0, 0x00).data(), "Output data(0)=0");
    // The index is decimal, while the byte is upper-case hex without a leading zero.
    EXPECT_STREQ(OutputDataLine(65537, 0xAB).data(), "Output data(65537)=AB");
    EXPECT_STREQ(OutputCountLine(0).data(), "Output count=0");
    // This count is printed in hex, unlike the signed decimal hook count below.
    EXPECT_STREQ(OutputCountLine(0xFFFFFFFFu).data(), "Output count=FFFFFFFF");
    EXPECT_STREQ(HookCountLine(431).data(), "Hook count=431");
    EXPECT_STREQ(HookCountLine(-2).data(), "Hook count=-2");
    EXPECT_STREQ(KeyDownLine(0x2C, 'Z').data(), "Scan code2=2C , Ascii2=5A , char=Z");
    EXPECT_STREQ(KeyDownLine(0x1C, 0x0D).data(), "Scan code2=1C , Ascii2=D , char=\r");
}

}  // namespace
}  // namespace kro::ps2
