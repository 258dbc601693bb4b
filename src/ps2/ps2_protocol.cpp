/*
 * Turns reader keystrokes into characters, judges the finished capture and formats debugger lines.
 * Key-downs are looked up in the scan-code table and appended to the caller's buffer; once the
 * terminator key is seen, the block's ending and length decide delivery. Nothing is kept between
 * calls.
 */
#include "ps2/ps2_protocol.h"

#include <cstdio>

#include "os/debug_lines.h"

namespace kro::ps2 {

const std::array<uint8_t, 17> ScanCodeTable = {
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // '0' to '9'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21,                          // 'A' to 'F'
    kTerminatorScanCode,                                         // 'Z'
};

namespace {

constexpr char kTableCharacters[] = "0123456789ABCDEFZ";
// Sizeof counts the closing zero, hence the minus one; a code and its character share an index, so
// both lists must stay equally long.
static_assert(sizeof kTableCharacters - 1 == ScanCodeTable.size());

template <typename... Args>
DebugText Format(const char* format, Args... args) {
    DebugText text{};
    std::snprintf(text.data(), text.size(), format, args...);
    return text;
}

}  // namespace

uint8_t CharacterForScanCode(uint8_t scan_code) {
    for (size_t i = 0; i < ScanCodeTable.size(); ++i) {
        if (ScanCodeTable[i] == scan_code) return static_cast<uint8_t>(kTableCharacters[i]);
    }
    // An unlisted key still takes a place in the capture and so counts towards the block's length.
    return kUnknownKeyCharacter;
}

bool RecordKeyDown(uint8_t* buffer, size_t capacity, int32_t& count, uint8_t scan_code) {
    if (count >= 0 && static_cast<size_t>(count) < capacity) {
        buffer[count] = CharacterForScanCode(scan_code);
        ++count;
    }
    return scan_code == kTerminatorScanCode;
}

ReceivedBlock JudgeReceivedBlock(const uint8_t* buffer, int32_t count) {
    ReceivedBlock block{};
    block.ends_with_terminator = count > 0 && buffer[count - 1] == kTerminator;
    block.length = count - 3;
    // Integer division maps 432 and 433 both to 216, so counts of 435 and 436 deliver; 434 gives
    // 431 / 2 = 215 and does not.
    block.deliver = block.ends_with_terminator && block.length / 2 == kDeliveredLength / 2;
    return block;
}

DebugText OutputDataLine(int32_t index, uint8_t value) {
    return Format(debug_lines::kOutputDataFormat, static_cast<int>(index), static_cast<unsigned>(value));
}

DebugText OutputCountLine(uint32_t length) { return Format(debug_lines::kOutputCountFormat, static_cast<unsigned>(length)); }

DebugText HookCountLine(int32_t count) { return Format(debug_lines::kHookCountFormat, static_cast<int>(count)); }

DebugText KeyDownLine(uint8_t scan_code, uint8_t key_code) {
    return Format(debug_lines::kKeyDownFormat, static_cast<unsigned>(scan_code),
                  static_cast<unsigned>(key_code), static_cast<int>(key_code));
}

}  // namespace kro::ps2
