// Frames, check bytes and reply interpretation, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/frame_table.h"
#include "commands/frames.h"
#include "commands/replies.h"
#include "serial/line_settings.h"

namespace kro {
namespace {

using Bytes = std::vector<uint8_t>;

// A vector lets EXPECT_EQ compare length and content together and print both byte lists when they
// differ.
Bytes Of(const CommandFrame& frame) { return Bytes(frame.begin(), frame.end()); }

struct FrameCase {
    const char* name;
    CommandFrame frame;
    Bytes expected;
};

// The expected bytes are literals, not computed by a formula shared with the code. In the
// StatusSet, UartSet and IdCodeSet rows the sixth byte is the low byte of the sum of the first
// five: status 0xA0 gives 0x1B + 0x42 + 0x02 + 0x01 + 0xA0 = 0x100, sent as 0x00, and id code FF
// FF gives 0x26C, sent as 0x6C.
TEST(FrameTable, EveryFrameGoesOutAsTheReaderExpects) {
    const FrameCase cases[] = {
        {"hardware version", frames::kHardwareVersion, {0x1B, 0x42, 0x00, 0x00, 0x00, 0x5D, 0x0D}},
        {"firmware version", frames::kFirmwareVersion, {0x1B, 0x42, 0x01, 0x00, 0x00, 0x5E, 0x0D}},
        {"status get", frames::kStatusGet, {0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x0D}},
        {"uart get", frames::kUartGet, {0x1B, 0x42, 0x03, 0x00, 0x00, 0x60, 0x0D}},
        {"id code get", frames::kIdCodeGet, {0x1B, 0x42, 0x10, 0x00, 0x00, 0x6D, 0x0D}},
        {"read id", frames::kReadId, {0x1B, 0x42, 0x12, 0x00, 0x00, 0x6F, 0x0D}},
        {"read id '?'", frames::kReadIdAlternate, {0x1B, 0x42, 0x12, 0x01, 0x00, 0x70, 0x0D}},
        {"buzzer", frames::kBuzzerOn, {0x1B, 0x42, 0x40, 0x00, 0x00, 0x9D, 0x0D}},
        {"reset default", frames::kResetDefault, {0x1B, 0x42, 0xF0, 0x00, 0x00, 0x4D, 0x0D}},
        {"save data", frames::kSaveData, {0x1B, 0x42, 0xF0, 0x01, 0x00, 0x4E, 0x0D}},
        {"loader entry", frames::kLoaderEntry, {0x1B, 0x42, 0xFF, 0x00, 0x00, 0x5C, 0x0D}},
        {"PreAmble get", frames::AffixRowFor(frames::Affix::PreAmble).get_frame, {0x1B, 0x42, 0x20, 0x00, 0x00, 0x7D, 0x0D}},
        {"PostAmble get", frames::AffixRowFor(frames::Affix::PostAmble).get_frame, {0x1B, 0x42, 0x24, 0x00, 0x00, 0x85, 0x0D}},
        {"RemoveAmble get", frames::AffixRowFor(frames::Affix::RemoveAmble).get_frame, {0x1B, 0x42, 0x28, 0x00, 0x00, 0x89, 0x0D}},
        {"PreAmblePS2 get", frames::AffixRowFor(frames::Affix::PreAmblePS2).get_frame, {0x1B, 0x42, 0x30, 0x00, 0x00, 0x8D, 0x0D}},
        {"PostAmblePS2 get", frames::AffixRowFor(frames::Affix::PostAmblePS2).get_frame, {0x1B, 0x42, 0x34, 0x00, 0x00, 0x95, 0x0D}},
        {"RemoveAmblePS2 get", frames::AffixRowFor(frames::Affix::RemoveAmblePS2).get_frame, {0x1B, 0x42, 0x38, 0x00, 0x00, 0x99, 0x0D}},
        {"status set 0x41", frames::StatusSet(0x41), {0x1B, 0x42, 0x02, 0x01, 0x41, 0xA1, 0x0D}},
        {"status set 0xA0 wraps", frames::StatusSet(0xA0), {0x1B, 0x42, 0x02, 0x01, 0xA0, 0x00, 0x0D}},
        {"uart set 0x9F wraps", frames::UartSet(0x9F), {0x1B, 0x42, 0x03, 0x01, 0x9F, 0x00, 0x0D}},
        {"id code set FF FF", frames::IdCodeSet(0xFF, 0xFF), {0x1B, 0x42, 0x11, 0xFF, 0xFF, 0x6C, 0x0D}},
        {"id code set 12 34", frames::IdCodeSet(0x12, 0x34), {0x1B, 0x42, 0x11, 0x12, 0x34, 0xB4, 0x0D}},
    };
    for (const FrameCase& c : cases) EXPECT_EQ(Of(c.frame), c.expected) << c.name;
}

// The third byte of a row's get frame plus one must be its set command, so 0x20 goes with 0x21.
// Rows are read by index, so this also fixes their order.
TEST(FrameTable, AffixSetCommandsAreGetPlusOne) {
    const uint8_t expected[] = {0x21, 0x25, 0x29, 0x31, 0x35, 0x39};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(frames::kAffixRows[i].set_command, expected[i]);
        EXPECT_EQ(frames::kAffixRows[i].get_frame[2] + 1, expected[i]);
    }
}

// An affix frame is 0x1B, 0x42, the command and a length byte, then the data, with no check byte
// or 0x0D after it, hence length + 4. 255 is the most that one length byte can carry.
TEST(AffixFrame, LengthByteAndAllDataFollow) {
    struct Case {
        uint32_t length;
        uint8_t length_byte;
    };
    for (const Case c : {Case{0, 0x00}, Case{3, 0x03}, Case{254, 0xFE}, Case{255, 0xFF}}) {
        Bytes data(c.length);
        // 7 and 256 share no factor, so up to 255 values are all different and a dropped or
        // swapped byte shows.
        for (uint32_t i = 0; i < c.length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
        AffixFrame frame;
        ASSERT_TRUE(frame.Build(0x35, data.data(), c.length)) << c.length;
        ASSERT_EQ(frame.size(), c.length + 4);
        Bytes got(frame.bytes(), frame.bytes() + frame.size());
        Bytes want = {0x1B, 0x42, 0x35, c.length_byte};
        want.insert(want.end(), data.begin(), data.end());
        EXPECT_EQ(got, want) << c.length;
    }
}

TEST(AffixFrame, RefusesWhatCannotBeBuilt) {
    AffixFrame frame;
    const uint8_t byte = 0;
    const Bytes data(300, 0x41);
    // UINT32_MAX - 3 plus the 4 header bytes is 0 in 32 bits, so a check on the total would let it
    // pass; the length itself has to be checked before any data is copied.
    for (const uint32_t length : {256u, 300u, UINT32_MAX - 3, UINT32_MAX}) {
        // A good 4-byte frame comes first, so that a size of 0 afterwards proves the refused build
        // cleared it.
        ASSERT_TRUE(frame.Build(0x21, &byte, 0));
        EXPECT_FALSE(frame.Build(0x21, data.data(), length)) << length;  // the length byte cannot carry it
        EXPECT_EQ(frame.size(), 0u);
    }
    // A null pointer is refused when there is data to read from it; with length 0 it gives the
    // bare header.
    EXPECT_FALSE(frame.Build(0x21, nullptr, 1));
    EXPECT_EQ(frame.size(), 0u);
    EXPECT_TRUE(frame.Build(0x21, nullptr, 0));
    EXPECT_EQ(Bytes(frame.bytes(), frame.bytes() + 4), (Bytes{0x1B, 0x42, 0x21, 0x00}));
}

// The reply points into bytes and owns nothing. A temporary passed in lives to the end of the full
// expression, enough for the call around it, but a Reply kept in a variable would dangle.
Reply Arrived(const Bytes& bytes) { return Reply{true, bytes.data(), static_cast<uint32_t>(bytes.size())}; }
const Reply kNothing{false, nullptr, 0};

// A reply of zero bytes is a success with length 0, while no reply gives 1 and leaves the preset 7
// alone. The 0xEE after 'V1' shows that no terminator is written, so callers must go by length.
TEST(Replies, VersionTextPassesEveryCountOnIncludingZero) {
    uint8_t text[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t length = 0;
    EXPECT_EQ(DeliverVersionText(Arrived({'V', '1'}), text, &length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(text[1], '1');
    EXPECT_EQ(text[2], 0xEE);
    const Bytes empty;
    length = 7;
    EXPECT_EQ(DeliverVersionText(Reply{true, empty.data(), 0}, text, &length), 0);
    EXPECT_EQ(length, 0u);
    length = 7;
    EXPECT_EQ(DeliverVersionText(kNothing, text, &length), 1);
    EXPECT_EQ(length, 7u);
}

// Unlike the version text, an empty reply fails just as no reply does, and length keeps its 42. A
// 0x00 inside the id counts as data.
TEST(Replies, IdNeedsAtLeastOneByte) {
    uint8_t id[4] = {};
    uint32_t length = 42;
    const Bytes empty;
    EXPECT_EQ(DeliverId(kNothing, id, &length), 1);
    EXPECT_EQ(DeliverId(Reply{true, empty.data(), 0}, id, &length), 1);
    EXPECT_EQ(length, 42u);
    EXPECT_EQ(DeliverId(Arrived({'A', 0x00, 'B'}), id, &length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(id[2], 'B');
}

// Of the ops tried, '=' stores the reply byte and the others compare it with value and leave value
// alone. The low byte of 0x13D is '=', so op must be compared as a whole int: cut to a char, it
// would store 0x55 and give 0.
TEST(Replies, ByteSettingReadStoresOthersCompare) {
    struct Case {
        int op;
        uint8_t value;
        Bytes reply;
        int result;
        uint8_t value_after;
    };
    const Case cases[] = {
        {'=', 0x00, {0x41, 0x99}, 0, 0x41},  // read stores byte 0, ignores the rest
        {'<', 0x41, {0x41}, 0, 0x41},        // write confirmed
        {'<', 0x41, {0x42}, 1, 0x41},        // write not confirmed, value kept
        {'>', 0x10, {0x10}, 0, 0x10},        // compare, equal
        {0, 0x10, {0x11}, 1, 0x10},          // compare, differs
        {0x13D, 0x10, {0x55}, 1, 0x10},      // 0x13D is not '=': compares
        {'=', 0x07, {}, 1, 0x07},            // count 0
    };
    for (const Case& c : cases) {
        uint8_t value = c.value;
        EXPECT_EQ(ByteSettingResult(c.op, &value, Arrived(c.reply)), c.result) << c.op;
        EXPECT_EQ(value, c.value_after) << c.op;
    }
    uint8_t value = 3;
    EXPECT_EQ(ByteSettingResult('=', &value, kNothing), 1);
    EXPECT_EQ(value, 3);
}

// Both bytes have to match, so 1, 3 against 1, 2 gives 1. A reply of one or three bytes leaves the
// pair at 1, 2 and not half updated, whereas the single-byte setting ignores extra bytes.
TEST(Replies, IdCodeNeedsExactlyTwoBytes) {
    struct Case {
        int op;
        Bytes reply;
        int result;
        uint8_t first_after, second_after;
    };
    const Case cases[] = {
        {'=', {0xAB, 0xCD}, 0, 0xAB, 0xCD}, {'=', {0xAB}, 1, 1, 2},  {'=', {0xAB, 0xCD, 0xEF}, 1, 1, 2},
        {'<', {1, 2}, 0, 1, 2},             {'<', {1, 3}, 1, 1, 2},  {'?', {2, 2}, 1, 1, 2},
    };
    for (const Case& c : cases) {
        uint8_t first = 1, second = 2;
        EXPECT_EQ(IdCodeResult(c.op, &first, &second, Arrived(c.reply)), c.result);
        EXPECT_EQ(first, c.first_after);
        EXPECT_EQ(second, c.second_after);
    }
}

// The first reply byte is reported as the length, but the number of bytes copied is the reply's
// size less one. 0x01 followed by 'A', 'B', 'C' reports 1 and writes 3, so the buffer must have
// room for the whole reply, not just the stated length.
TEST(Replies, AffixGetReportsStatedLengthAndCopiesWhatCame) {
    struct Case {
        Bytes reply;
        uint32_t length_after;
        Bytes copied;
    };
    const Case cases[] = {
        {{0x00}, 0, {}},
        {{0x05}, 5, {}},                       // stated length, nothing copied
        {{0x02, 'A', 'B'}, 2, {'A', 'B'}},
        {{0x01, 'A', 'B', 'C'}, 1, {'A', 'B', 'C'}},  // more than stated: all copied
        {{0x09, 'A'}, 9, {'A'}},               // fewer than stated
    };
    for (const Case& c : cases) {
        uint8_t text[8];
        std::memset(text, 0xEE, sizeof text);
        uint32_t length = 1234;
        EXPECT_EQ(AffixGetResult(Arrived(c.reply), text, &length), 0);
        EXPECT_EQ(length, c.length_after);
        EXPECT_EQ(Bytes(text, text + c.copied.size()), c.copied);
        EXPECT_EQ(text[c.copied.size()], 0xEE);
    }
    uint32_t length = 1234;
    uint8_t text[2] = {0xEE, 0xEE};
    EXPECT_EQ(AffixGetResult(kNothing, text, &length), 1);
    EXPECT_EQ(length, 1234u);
}

// The count decides: 3 bytes set need a reply of 4, and zero-filled replies pass, so the content
// need not echo the length.
TEST(Replies, AffixSetNeedsLengthPlusOne) {
    const Bytes four(4), three(3);
    EXPECT_EQ(AffixSetResult(Arrived(four), 3), 0);
    EXPECT_EQ(AffixSetResult(Arrived(three), 3), 1);
    EXPECT_EQ(AffixSetResult(Arrived({0x00}), 0), 0);
    EXPECT_EQ(AffixSetResult(kNothing, 0), 1);
    EXPECT_EQ(AffixSetResult(Arrived({}), UINT32_MAX), 1);  // L + 1 must not wrap to 0
}

// Leading spaces and a plus sign are skipped and reading stops at the first non-digit. Text
// without a leading number gives 0.
TEST(LineSettings, BaudTextIsReadAsLeadingDecimal) {
    struct Case {
        const char* text;
        uint32_t baud;
    };
    for (const Case c : {Case{"115200", 115200}, Case{"  9600", 9600}, Case{"+4800", 4800}, Case{"19200abc", 19200},
                         Case{"abc", 0}, Case{"", 0}, Case{"57 600", 57}}) {
        EXPECT_EQ(BaudFromText(c.text), c.baud) << c.text;
    }
}

// 'None' gives an optional holding 0, which is not the empty optional of an unknown word, so
// callers must test for a value and not for zero.
TEST(LineSettings, ParityWordsMatchWholeAndCaseSensitive) {
    EXPECT_EQ(ParityFromText("None"), std::optional<uint8_t>(0));
    EXPECT_EQ(ParityFromText("Odd"), std::optional<uint8_t>(1));
    EXPECT_EQ(ParityFromText("Even"), std::optional<uint8_t>(2));
    for (const char* other : {"none", "ODD", "Odd ", "Eve", "", "Evens"}) {
        EXPECT_EQ(ParityFromText(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace kro
