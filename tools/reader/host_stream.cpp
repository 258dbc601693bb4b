/*
 * Cuts the bytes a host sends to the reader into frames and hands them, named and checked, to a
 * sink. Feed appends to pending_, where start_ marks the first byte not yet consumed, and
 * TakeFrame then takes one frame or one piece of junk at a time until it needs more bytes, so a
 * frame may arrive split over several calls. After BeginImage the bytes count as a firmware image
 * instead, until the loader's 'E' frame ends it. Stall gives up on an unfinished frame.
 */
#include "reader/host_stream.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "commands/frame_table.h"
#include "common/affixes.h"
#include "common/text_codec.h"
#include "firmware/loader_frames.h"

namespace kro::reader {
namespace {

using text::Hex2;

constexpr uint8_t kReadIdCommand = 0x12;
constexpr uint8_t kBuzzerCommand = 0x40;
constexpr uint8_t kSettingsCommand = 0xF0;  // argument 1: 0 restore defaults, 1 save
constexpr uint8_t kLoaderEntryCommand = 0xFF;
// Read out of a built set frame at compile time, so it follows the frame table.
constexpr uint8_t kWriteFlag = frames::StatusSet(0)[3];  // argument 1 of a one-byte setting's write

// One index serves both the frame rows and the tools:: affix names, so the two must have the same
// length.
static_assert(std::size(frames::kAffixRows) == tools::kAffixCount);

// The sum rule, or the fixed check byte the library sends for that get
// frame (four of them are 4 above the sum).
bool CheckByteValid(const uint8_t* frame) {
    if (frame[5] == CheckByte(frame[2], frame[3], frame[4])) return true;
    const int affix = AffixWithGetCommand(frame[2]);
    // The fixed byte counts only with both arguments zero, as in the get frame itself; affix >= 0
    // comes first because -1 must not index the table.
    return affix >= 0 && frame[3] == 0 && frame[4] == 0 && frame[5] == frames::kAffixRows[affix].get_frame[5];
}

bool ExpectsAnswer(uint8_t command) {
    return command != kBuzzerCommand && command != kSettingsCommand && command != kLoaderEntryCommand;
}

}  // namespace

int AffixWithSetCommand(uint8_t command) {
    for (size_t i = 0; i < tools::kAffixCount; ++i) {
        if (frames::kAffixRows[i].set_command == command) return static_cast<int>(i);
    }
    return -1;
}

int AffixWithGetCommand(uint8_t command) {
    for (size_t i = 0; i < tools::kAffixCount; ++i) {
        if (frames::kAffixRows[i].get_frame[2] == command) return static_cast<int>(i);
    }
    return -1;
}

// Reads up to frame[4], so the caller must hold at least five bytes. A settings command whose
// argument is neither restore nor save falls through to "unknown command".
std::string CommandName(const uint8_t* frame) {
    const uint8_t command = frame[2], arg1 = frame[3], arg2 = frame[4];
    const char* byte_setting = command == frames::kStatusGet[2] ? "status" : command == frames::kUartGet[2] ? "UART" : nullptr;
    // An argument other than the write flag is named as a get.
    if (byte_setting) return std::string(byte_setting) + (arg1 == kWriteFlag ? " set " + Hex2(arg2) : " get");
    if (command == frames::kHardwareVersion[2]) return "hardware version";
    if (command == frames::kFirmwareVersion[2]) return "firmware version";
    if (command == frames::kIdCodeGet[2]) return "ID code get";
    if (command == frames::IdCodeSet(0, 0)[2]) return "ID code set " + Hex2(arg1) + " " + Hex2(arg2);
    if (command == kReadIdCommand) {
        return arg1 == frames::kReadIdAlternate[3] ? "read ID, second form (with PreAmble and PostAmble)" : "read ID";
    }
    const int affix = AffixWithGetCommand(command);
    if (affix >= 0) return std::string(tools::kAffixNames[affix]) + " get";
    if (command == kBuzzerCommand) return "buzzer";
    if (command == kSettingsCommand && arg1 == frames::kResetDefault[3]) return "restore defaults";
    if (command == kSettingsCommand && arg1 == frames::kSaveData[3]) return "save settings";
    if (command == kLoaderEntryCommand) return "loader entry";
    return "unknown command " + Hex2(command);
}

void HostStreamDecoder::Feed(const uint8_t* bytes, size_t size, const HostFrameSink& sink) {
    pending_.insert(pending_.end(), bytes, bytes + size);
    for (;;) {
        // The mode is looked at again on each round, so when an image ends in the middle of a
        // call, the bytes behind it are read as frames.
        if (in_image_) {
            while (in_image_ && start_ < pending_.size()) TakeImageByte(pending_[start_++], sink);
            if (in_image_) break;
        } else if (!TakeFrame(sink)) {
            break;
        }
    }
    // Keep only what is not yet a frame; one erase per call keeps this linear.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start_));
    start_ = 0;
}

void HostStreamDecoder::Stall(const HostFrameSink& sink) {
    // Junk copies out of pending_, so the report must come before the buffer is cleared.
    if (mid_frame()) Junk(pending_.size() - start_, "frame cut short", sink);
    pending_.clear();
    start_ = 0;
}

void HostStreamDecoder::BeginImage() {
    in_image_ = true;
    image_ = HostFrame{HostFrame::Kind::kImage, {}, "", true, "", 0, 0, false};
    tail_.fill(0);
}

void HostStreamDecoder::TakeImageByte(uint8_t byte, const HostFrameSink& sink) {
    // tail_ is a sliding window over the latest bytes: it moves up by one and takes the new byte
    // at its end, so the closing frame is found wherever the calls split it.
    std::copy(tail_.begin() + 1, tail_.end(), tail_.begin());
    tail_.back() = byte;
    ++image_.image_bytes;
    if (byte == ':') ++image_.image_lines;
    if (keep_image_) image_.bytes.push_back(byte);
    // The image ends when the window equals the 'E' frame. The size test keeps the window's
    // initial zeros from counting as received bytes.
    if (image_.image_bytes < tail_.size() || tail_ != frames::kLoaderE) return;
    in_image_ = false;
    // The closing frame was counted and kept as part of the image while it came in, so it is taken
    // off again: 100 image bytes plus the frame give 100. It goes to the sink afterwards as a
    // frame of its own.
    image_.image_bytes -= tail_.size();
    if (keep_image_) image_.bytes.resize(image_.image_bytes);
    image_.name = "firmware image: " + std::to_string(image_.image_bytes) + " bytes, " + std::to_string(image_.image_lines) +
                  (image_.image_lines == 1 ? " line" : " lines");
    sink(image_);
    image_ = HostFrame{};
    sink(HostFrame{HostFrame::Kind::kLoader, Bytes(tail_.begin(), tail_.end()), "loader 'E'", true, "", 0, 0, true});
}

// Returns false only when more bytes are needed, with nothing consumed; true means that start_ has
// moved, which keeps Feed's loop from spinning.
bool HostStreamDecoder::TakeFrame(const HostFrameSink& sink) {
    const size_t have = pending_.size() - start_;
    if (have == 0) return false;
    const uint8_t* p = pending_.data() + start_;
    // Fills in the raw bytes, which the callers leave empty, and moves start_ before the sink is
    // called.
    const auto take = [&](HostFrame frame, size_t size) {
        frame.bytes.assign(p, p + size);
        start_ += size;
        sink(frame);
        return true;
    };
    if (p[0] == kEsc) {
        if (have < 2) return false;
        // Only the ESC is dropped, because the byte after it may begin a frame: in ESC ESC 'B' the
        // second ESC is the real start.
        if (p[1] != kFrameMark) {
            Junk(1, "ESC without 'B'", sink);
            return true;
        }
        if (have < 3) return false;
        const int affix = AffixWithSetCommand(p[2]);
        if (affix >= 0) {
            // The length byte tells where an affix set frame ends.
            if (have < 4 || have < 4u + p[3]) return false;
            // Four header bytes come before the string, so a length byte of 3 makes a frame of 7
            // bytes, and 0 makes one of 4 with an empty string. No CR or check byte is looked for
            // here.
            const Bytes string(p + 4, p + 4 + p[3]);
            return take({HostFrame::Kind::kAffixSet, {},
                         std::string(tools::kAffixNames[affix]) + " set \"" + text::Escaped(string) + "\" (" +
                             std::to_string(string.size()) + " bytes)",
                         true, "", 0, 0, true},
                        4u + p[3]);
        }
        if (have < 7) return false;
        // Without the CR the seven bytes are not trusted as one frame; dropping a single byte lets
        // a frame that starts among them still be found.
        if (p[6] != kCr) {
            Junk(1, "command frame without CR", sink);
            return true;
        }
        // A wrong check byte does not turn the frame into junk: it is delivered under its name,
        // marked invalid and as expecting no answer.
        const bool valid = CheckByteValid(p);
        return take({HostFrame::Kind::kCommand, {}, CommandName(p), valid,
                     valid ? "check ok" : "check byte " + Hex2(p[5]) + " wrong (sum " + Hex2(CheckByte(p[2], p[3], p[4])) + ")",
                     0, 0, valid && ExpectsAnswer(p[2])},
                    7);
    }
    if (p[0] == frames::kLoaderE[0]) {
        if (have < 7) return false;
        const auto& shape = frames::kLoaderE;
        // Byte 2 is left out of the test because it is the letter that tells the loader frames
        // apart.
        if (p[1] != shape[1] || p[3] != 0 || p[4] != 0 || p[5] != 0 || p[6] != kCr) {
            Junk(1, "not a loader frame", sink);
            return true;
        }
        const uint8_t letter = p[2];
        return take({HostFrame::Kind::kLoader, {}, std::string("loader '") + text::Escaped({letter}) + "'", true, "", 0, 0,
                     letter == frames::kLoaderE[2]},
                    7);
    }
    // Bytes outside any frame: drop the run up to the next frame start.
    size_t run = 1;
    while (run < have && p[run] != kEsc && p[run] != frames::kLoaderE[0]) ++run;
    // The run starts at 1, since p[0] is already known to start no frame, so at least one byte
    // goes. Stray bytes that continue in a later call are reported there as another piece.
    Junk(run, "outside any frame", sink);
    return true;
}

// Copies the bytes and then moves start_ itself, so callers must not advance it again; count must
// not exceed what is pending.
void HostStreamDecoder::Junk(size_t count, const char* why, const HostFrameSink& sink) {
    HostFrame junk{HostFrame::Kind::kJunk, Bytes(pending_.begin() + static_cast<long>(start_),
                                                 pending_.begin() + static_cast<long>(start_ + count)),
                   why, true, "", 0, 0, false};
    start_ += count;
    sink(junk);
}

}  // namespace kro::reader
