// The PS/2 line protocol, pure: what goes to the keyboard controller, how the
// reader's keystrokes decode into characters, how a received block is judged,
// and the debugger lines of an exchange. No platform headers, so it is tested
// natively as well as under Wine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "KROLib.h"

namespace kro::ps2 {

constexpr uint16_t kDataPort = 0x60;

// Send: five 0x20 writes with a pause after each, the count, then the data.
constexpr uint16_t kSendPrefix = 0x20;
constexpr int kPrefixWrites = 5;
constexpr uint32_t kPrefixPauseMs = 100;
constexpr uint32_t kCountPauseMs = 20;
constexpr uint32_t kDataPauseMs = 11;
constexpr uint32_t kSendLimitMs = 5000;

// Receive: five 0x10 writes, pausing after all but the last.
constexpr uint16_t kReceiveRequest = 0x10;
constexpr uint32_t kReceiveLimitMs = 3000;

constexpr uint8_t kTerminatorScanCode = 0x2C;
constexpr uint8_t kTerminator = 'Z';
constexpr uint8_t kUnknownKeyCharacter = '0';

// Scan-code set 1 make codes of '0'-'9', 'A'-'F' and the terminator 'Z';
// an entry's position picks the character.
extern const std::array<uint8_t, 17> ScanCodeTable;

// The character a key-down of this scan code records.
uint8_t CharacterForScanCode(uint8_t scan_code);

// Records a key-down in the capture: stores its character while there is
// room (a full buffer drops it). Returns whether it was the terminator key,
// which ends the wait even when the buffer was full; the receive exchange
// then fails, as the last character recorded is not 'Z'.
bool RecordKeyDown(uint8_t* buffer, size_t capacity, int32_t& count, uint8_t scan_code);

// The longest block a receive delivers: the size of the caller's buffer.
constexpr int32_t kDeliveredLength = KRO_PS2_BLOCK_SIZE;  // 433; 432 is delivered too

// What a receive makes of the capture once the terminator has been seen.
struct ReceivedBlock {
    bool ends_with_terminator;  // false: keys came after the 'Z', result 1
    int32_t length;             // n: the count without the 'Z' and the two before it
    bool deliver;               // n is 432 or 433: the first n characters go to the caller
};
ReceivedBlock JudgeReceivedBlock(const uint8_t* buffer, int32_t count);

// One debugger line (os/debug_lines.h), formatted into a fixed buffer.
using DebugText = std::array<char, 64>;
DebugText OutputDataLine(int32_t index, uint8_t value);
DebugText OutputCountLine(uint32_t length);
DebugText HookCountLine(int32_t count);
DebugText KeyDownLine(uint8_t scan_code, uint8_t key_code);

}  // namespace kro::ps2
