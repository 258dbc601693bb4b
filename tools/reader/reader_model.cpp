#include "reader/reader_model.h"

#include <algorithm>

#include "commands/frame_table.h"
#include "common/text_codec.h"
#include "firmware/loader_frames.h"

namespace kro::reader {
namespace {

constexpr uint8_t kReadIdCommand = 0x12;
constexpr uint8_t kBuzzerCommand = 0x40;
constexpr uint8_t kSettingsCommand = 0xF0;  // argument 1: 0 restore defaults, 1 save
constexpr uint8_t kLoaderEntryCommand = 0xFF;

// The first eight bytes of every loader answer; the host looks only at the ninth.
constexpr uint8_t kLoaderAnswerHead[8] = {'L', 'D', 'R', '-', '1', '.', '0', '0'};
constexpr uint8_t kLoaderNotRunning = 0x00;  // the application answered: enter the loader
constexpr uint8_t kLoaderReady = 'R';        // the loader runs and waits for an image

static_assert(std::size(frames::kAffixRows) == kAffixCount);

// The one-byte settings, by their command byte; argument 1 of the write
// frame marks a write, any other value reads.
constexpr uint8_t kWriteFlag = frames::StatusSet(0)[3];
struct ByteSetting {
    uint8_t command;
    const char* name;
    uint8_t ReaderSettings::*value;
};
constexpr ByteSetting kByteSettings[] = {
    {0x02, "status", &ReaderSettings::status},
    {0x03, "UART", &ReaderSettings::uart},
};

const ByteSetting* ByteSettingFor(uint8_t command) {
    for (const ByteSetting& setting : kByteSettings) {
        if (setting.command == command) return &setting;
    }
    return nullptr;
}

int AffixWithSetCommand(uint8_t command) {
    for (size_t i = 0; i < kAffixCount; ++i) {
        if (frames::kAffixRows[i].set_command == command) return static_cast<int>(i);
    }
    return -1;
}

int AffixWithGetCommand(uint8_t command) {
    for (size_t i = 0; i < kAffixCount; ++i) {
        if (frames::kAffixRows[i].get_frame[2] == command) return static_cast<int>(i);
    }
    return -1;
}

// The sum rule, or the fixed check byte the library sends for that get
// frame (four of them are 4 above the sum).
bool CheckByteValid(const uint8_t* frame) {
    if (frame[5] == CheckByte(frame[2], frame[3], frame[4])) return true;
    const int affix = AffixWithGetCommand(frame[2]);
    return affix >= 0 && frame[3] == 0 && frame[4] == 0 && frame[5] == frames::kAffixRows[affix].get_frame[5];
}

using text::Hex2;

Bytes Concat(const Bytes& a, const Bytes& b, const Bytes& c) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    return all;
}

Bytes LoaderAnswer(uint8_t last) {
    Bytes answer(std::begin(kLoaderAnswerHead), std::end(kLoaderAnswerHead));
    answer.push_back(last);
    return answer;
}

void Note(FeedResult& result, ReaderEvent::Kind kind, std::string text, size_t size = 0) {
    result.events.push_back({kind, std::move(text), size});
}

// The frame's bytes, what it meant and what went back, as one trace line,
// placed at event index `at`: before whatever the frame caused.
void NoteFrame(FeedResult& result, size_t at, const uint8_t* frame, size_t size, const std::string& meaning, const Bytes& answer) {
    std::string text = text::HexString(Bytes(frame, frame + size)) + "  " + meaning;
    text += answer.empty() ? "; no answer" : "; answer " + text::HexString(answer);
    result.events.insert(result.events.begin() + static_cast<long>(at), ReaderEvent{ReaderEvent::Kind::kFrame, std::move(text)});
}

}  // namespace

ReaderModel::ReaderModel(ReaderIdentity identity, ReaderSettings settings)
    : identity_(std::move(identity)), settings_(std::move(settings)) {}

FeedResult ReaderModel::Feed(const uint8_t* bytes, size_t size) {
    FeedResult result;
    pending_.insert(pending_.end(), bytes, bytes + size);
    while (phase_ == Phase::kImage ? TakeImageByte(result) : TakeFrame(result)) {
    }
    return result;
}

bool ReaderModel::TakeImageByte(FeedResult& result) {
    if (pending_.empty()) return false;
    image_.push_back(pending_.front());
    pending_.erase(pending_.begin());
    const auto& end_mark = frames::kLoaderE;
    if (image_.size() >= end_mark.size() && std::equal(end_mark.begin(), end_mark.end(), image_.end() - end_mark.size())) {
        image_.resize(image_.size() - end_mark.size());
        phase_ = Phase::kImageDone;
        Note(result, ReaderEvent::Kind::kImageReceived, "firmware image received: " + std::to_string(image_.size()) + " bytes",
             image_.size());
        HandleLoaderFrame('E', result);
    }
    return true;
}

bool ReaderModel::TakeFrame(FeedResult& result) {
    if (pending_.empty()) return false;
    const uint8_t first = pending_[0];
    if (first == kEsc) {
        if (pending_.size() < 2) return false;
        if (pending_[1] != kFrameMark) {
            Reject(1, "ESC without 'B'", result);
            return true;
        }
        if (pending_.size() < 3) return false;
        const int affix = AffixWithSetCommand(pending_[2]);
        if (affix >= 0) {
            // The length byte tells where an AffixFrame ends.
            if (pending_.size() < 4) return false;
            const size_t length = pending_[3];
            if (pending_.size() < 4 + length) return false;
            AffixSet(static_cast<size_t>(affix), pending_.data() + 4, length, result);
            pending_.erase(pending_.begin(), pending_.begin() + 4 + static_cast<long>(length));
            return true;
        }
        if (pending_.size() < 7) return false;
        if (pending_[6] != kCr) {
            Reject(1, "command frame without CR", result);
            return true;
        }
        HandleCommand(pending_.data(), result);
        pending_.erase(pending_.begin(), pending_.begin() + 7);
        return true;
    }
    if (first == frames::kLoaderE[0]) {
        if (pending_.size() < 7) return false;
        const auto& shape = frames::kLoaderE;
        if (pending_[1] != shape[1] || pending_[3] != 0 || pending_[4] != 0 || pending_[5] != 0 || pending_[6] != kCr) {
            Reject(1, "not a loader frame", result);
            return true;
        }
        const uint8_t letter = pending_[2];
        HandleLoaderFrame(letter, result);
        pending_.erase(pending_.begin(), pending_.begin() + 7);
        return true;
    }
    // Bytes outside any frame: drop the run up to the next frame start.
    size_t run = 1;
    while (run < pending_.size() && pending_[run] != kEsc && pending_[run] != frames::kLoaderE[0]) ++run;
    Reject(run, "outside any frame", result);
    return true;
}

void ReaderModel::HandleCommand(const uint8_t* frame, FeedResult& result) {
    const uint8_t command = frame[2], arg1 = frame[3], arg2 = frame[4];
    const size_t first_event = result.events.size();
    if (!CheckByteValid(frame)) {
        NoteFrame(result, first_event, frame, 7,
                  "check byte " + Hex2(frame[5]) + " wrong (sum " + Hex2(CheckByte(command, arg1, arg2)) + "), ignored", {});
        return;
    }
    Bytes answer;
    std::string meaning;
    const int affix = AffixWithGetCommand(command);
    const ByteSetting* setting = ByteSettingFor(command);
    if (setting) {
        uint8_t& value = settings_.*setting->value;
        if (arg1 == kWriteFlag) {
            value = arg2;
            meaning = std::string(setting->name) + " set " + Hex2(arg2);
        } else {
            meaning = std::string(setting->name) + " get";
        }
        answer = {value};
    } else if (command == frames::kHardwareVersion[2]) {
        meaning = "hardware version";
        answer = identity_.hardware_version;
    } else if (command == frames::kFirmwareVersion[2]) {
        meaning = "firmware version";
        answer = identity_.firmware_version;
    } else if (command == frames::kIdCodeGet[2]) {
        meaning = "ID code get";
        answer = {settings_.id_code[0], settings_.id_code[1]};
    } else if (command == frames::IdCodeSet(0, 0)[2]) {
        settings_.id_code = {arg1, arg2};
        meaning = "ID code set " + Hex2(arg1) + " " + Hex2(arg2);
        answer = {arg1, arg2};
    } else if (command == kReadIdCommand) {
        const bool second_form = arg1 == frames::kReadIdAlternate[3];
        meaning = second_form ? "read ID, second form (with PreAmble and PostAmble)" : "read ID";
        if (key_.empty()) {
            meaning += ", no key at the reader";
        } else {
            answer = second_form ? Concat(settings_.affixes[0], key_, settings_.affixes[1]) : key_;
        }
    } else if (affix >= 0) {
        const Bytes& string = settings_.affixes[static_cast<size_t>(affix)];
        meaning = std::string(kAffixNames[affix]) + " get";
        answer.push_back(static_cast<uint8_t>(string.size()));
        answer.insert(answer.end(), string.begin(), string.end());
    } else if (command == kBuzzerCommand) {
        meaning = "buzzer";
        Note(result, ReaderEvent::Kind::kBuzzer, "buzzer: beep");
    } else if (command == kSettingsCommand && arg1 == frames::kResetDefault[3]) {
        meaning = "restore defaults";
        settings_ = ReaderSettings{};
        Note(result, ReaderEvent::Kind::kDefaults, "settings restored to their defaults");
    } else if (command == kSettingsCommand && arg1 == frames::kSaveData[3]) {
        meaning = "save settings";
        Note(result, ReaderEvent::Kind::kSaved, "settings saved");
    } else if (command == kLoaderEntryCommand) {
        meaning = "loader entry";
        phase_ = Phase::kLoader;
    } else {
        meaning = "unknown command " + Hex2(command) + ", ignored";
    }
    NoteFrame(result, first_event, frame, 7, meaning + ", check ok", answer);
    result.answer.insert(result.answer.end(), answer.begin(), answer.end());
}

void ReaderModel::AffixSet(size_t affix, const uint8_t* data, size_t length, FeedResult& result) {
    Bytes& string = settings_.affixes[affix];
    string.assign(data, data + length);
    // The acknowledgement: the length byte and the string again, L + 1 bytes.
    Bytes answer;
    answer.reserve(length + 1);
    answer.push_back(static_cast<uint8_t>(length));
    answer.insert(answer.end(), string.begin(), string.end());
    const uint8_t head[4] = {kEsc, kFrameMark, frames::kAffixRows[affix].set_command, static_cast<uint8_t>(length)};
    NoteFrame(result, result.events.size(), head, sizeof head,
              std::string(kAffixNames[affix]) + " set \"" + text::Escaped(string) + "\" (" + std::to_string(length) + " bytes)",
              answer);
    result.answer.insert(result.answer.end(), answer.begin(), answer.end());
}

Bytes ReaderModel::LoaderAnswerFor(uint8_t letter, FeedResult& result) {
    switch (letter) {
    case 'E':
        if (phase_ == Phase::kApplication) return LoaderAnswer(kLoaderNotRunning);
        if (phase_ == Phase::kLoader) return LoaderAnswer(kLoaderReady);
        return LoaderAnswer(identity_.image_verdict);
    case 'B':
        if (phase_ == Phase::kApplication) {
            Note(result, ReaderEvent::Kind::kRejected, "loader 'B' outside the loader, ignored");
            return {};
        }
        image_.clear();
        phase_ = Phase::kImage;
        return {};
    case 'F':
        if (phase_ != Phase::kImageDone || identity_.image_verdict != kFinishFollowsLastByte) {
            Note(result, ReaderEvent::Kind::kRejected, "loader 'F' without an accepted image, ignored");
            return {};
        }
        phase_ = Phase::kApplication;
        Note(result, ReaderEvent::Kind::kUpdateFinished,
             "firmware update finished: " + std::to_string(image_.size()) + " bytes of image", image_.size());
        return {};
    default:
        Note(result, ReaderEvent::Kind::kRejected, std::string("unknown loader frame '") + static_cast<char>(letter) + "', ignored");
        return {};
    }
}

void ReaderModel::HandleLoaderFrame(uint8_t letter, FeedResult& result) {
    const kro::LoaderFrame frame = MakeLoaderFrame(letter);
    const size_t first_event = result.events.size();
    const Bytes answer = LoaderAnswerFor(letter, result);
    NoteFrame(result, first_event, frame.data(), frame.size(), std::string("loader '") + static_cast<char>(letter) + "'", answer);
    result.answer.insert(result.answer.end(), answer.begin(), answer.end());
}

void ReaderModel::Reject(size_t count, const char* why, FeedResult& result) {
    const Bytes dropped(pending_.begin(), pending_.begin() + static_cast<long>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
    Note(result, ReaderEvent::Kind::kRejected, "dropped " + text::HexString(dropped) + " (" + why + ")", count);
}

Bytes ReaderModel::PresentKey(const Bytes& id) {
    key_ = id;
    return Concat(settings_.affixes[0], key_, settings_.affixes[1]);
}

Bytes ReaderModel::RemoveKey() {
    key_.clear();
    return settings_.affixes[2];
}

}  // namespace kro::reader
