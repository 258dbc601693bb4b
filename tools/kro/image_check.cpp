/*
 * Judges an image in chunks on two independent paths: a byte scan that ends at the first bad byte,
 * and a line splitter that counts into the same result.
 */
#include "kro/image_check.h"

namespace kro::cli {
namespace {

constexpr uint8_t kCtrlZ = 0x1A;

bool TextByte(uint8_t byte) { return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r'; }

}  // namespace

void ImageChecker::Feed(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size && !check_.has_bad_byte; ++i) {
        const uint64_t offset = check_.file_bytes + i;
        // A Ctrl-Z is judged when the next byte comes, even in a later chunk: 41 1A passes, 41 1A
        // 0A is bad at offset 1.
        if (ctrl_z_seen_) {
            check_.has_bad_byte = true;
            check_.bad_offset = ctrl_z_offset_;
            check_.bad_byte = kCtrlZ;
        } else if (bytes[i] == kCtrlZ) {
            ctrl_z_seen_ = true;
            ctrl_z_offset_ = offset;
        } else if (!TextByte(bytes[i])) {
            check_.has_bad_byte = true;
            check_.bad_offset = offset;
            check_.bad_byte = bytes[i];
        }
    }
    lines_.Feed(bytes, size);
    check_.file_bytes += size;
}

ImageCheck ImageChecker::Finish() {
    lines_.Finish();
    return check_;
}

}  // namespace kro::cli
