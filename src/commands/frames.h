// Wire format of the frames the library sends to the reader. Pure bytes:
// no platform headers, so this is tested natively as well as under Wine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "KROLib.h"

namespace kro {

using CommandFrame = std::array<uint8_t, 7>;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kFrameMark = 0x42;  // 'B'
constexpr uint8_t kCr = 0x0D;

constexpr int kOpWrite = '<';
constexpr int kOpRead = '=';
constexpr int kOpAlternate = '?';
static_assert(kOpWrite == KRO_OP_WRITE && kOpRead == KRO_OP_READ && kOpAlternate == KRO_OP_ALT,
              "the operation characters are those the public header gives callers");

// Low 8 bits of the sum of bytes 0 to 4.
constexpr uint8_t CheckByte(uint8_t command, uint8_t arg1, uint8_t arg2) {
    return static_cast<uint8_t>(kEsc + kFrameMark + command + arg1 + arg2);
}

constexpr CommandFrame ValueFrame(uint8_t command, uint8_t arg1, uint8_t arg2) {
    return {kEsc, kFrameMark, command, arg1, arg2, CheckByte(command, arg1, arg2), kCr};
}

// The longest affix string: its length travels in one byte. A longer one
// cannot be told to the reader, which would take the bytes past its count
// for frames of their own.
constexpr uint32_t kAffixMaxLength = 255;

// An AffixFrame: ESC 'B' set-command L then the L data bytes, no check byte
// and no CR.
class AffixFrame {
public:
    // Returns false, leaving the frame empty, when L is above 255 or data
    // is null with L > 0.
    bool Build(uint8_t set_command, const uint8_t* data, uint32_t length);
    const uint8_t* bytes() const { return bytes_; }
    uint32_t size() const { return size_; }

private:
    uint8_t bytes_[4 + kAffixMaxLength];
    uint32_t size_ = 0;
};

}  // namespace kro
