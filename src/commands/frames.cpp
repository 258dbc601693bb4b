/*
 * Copies an affix string behind its four header bytes into one frame ready to send.
 */
#include "commands/frames.h"

#include <cstring>

namespace kro {

bool AffixFrame::Build(uint8_t set_command, const uint8_t* data, uint32_t length) {
    size_ = 0;
    if (length > kAffixMaxLength || (data == nullptr && length > 0)) return false;
    bytes_[0] = kEsc;
    bytes_[1] = kFrameMark;
    bytes_[2] = set_command;
    bytes_[3] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(bytes_ + 4, data, length);
    // Two data bytes make a size of 6.
    size_ = length + 4;
    return true;
}

}  // namespace kro
