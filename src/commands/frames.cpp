#include "commands/frames.h"

#include <cstring>
#include <new>

namespace kro {

bool AffixFrame::Build(uint8_t set_command, const uint8_t* data, uint32_t length) {
    bytes_.reset();
    size_ = 0;
    if (length > UINT32_MAX - 4 || (data == nullptr && length > 0)) return false;
    const uint32_t size = length + 4;
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[size]);
    if (!storage) return false;
    storage[0] = kEsc;
    storage[1] = kFrameMark;
    storage[2] = set_command;
    storage[3] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(storage.get() + 4, data, length);
    bytes_ = std::move(storage);
    size_ = size;
    return true;
}

}  // namespace kro
