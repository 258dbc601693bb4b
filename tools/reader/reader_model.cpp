/*
 * Plays the reader's end of the serial line: host bytes go in, and each call gives back the bytes
 * to answer with and the events they caused. The decoder cuts the input into frames and hands them
 * one by one to Take, which passes each to its handler. The handlers append to one shared result,
 * so answers and events keep the order of the frames. The phase decides what a command or loader
 * frame may do: an update runs from the loader entry command through 'B', the image and 'E' to an
 * accepted 'F', which brings the application back.
 */
#include "reader/reader_model.h"

#include <algorithm>
#include <cstdio>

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

// The one-byte settings, by their command byte; argument 1 of the write
// frame marks a write, any other value reads.
constexpr uint8_t kWriteFlag = frames::StatusSet(0)[3];
// The pointer to member lets one branch of HandleCommand read and write each setting in the table;
// a further one-byte setting needs just a new row.
struct ByteSetting {
    uint8_t command;
    uint8_t ReaderSettings::*value;
};
constexpr ByteSetting kByteSettings[] = {
    {frames::kStatusGet[2], &ReaderSettings::status},
    {frames::kUartGet[2], &ReaderSettings::uart},
};

// Null means the command is no one-byte setting, and HandleCommand then goes on to its other
// branches.
const ByteSetting* ByteSettingFor(uint8_t command) {
    for (const ByteSetting& setting : kByteSettings) {
        if (setting.command == command) return &setting;
    }
    return nullptr;
}

Bytes Concat(const Bytes& a, const Bytes& b, const Bytes& c) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    return all;
}

// The eight head bytes and then the one that carries the meaning, nine in all: with 'R' the answer
// ends 30 30 52.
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
    // The sink runs inside the decoder's Feed, so a frame's effect on the phase and the settings
    // is in place before the next frame of the same chunk is handled.
    decoder_.Feed(bytes, size, [&](const HostFrame& frame) { Take(frame, result); });
    return result;
}

FeedResult ReaderModel::LineIdle() {
    FeedResult result;
    decoder_.Stall([&](const HostFrame& frame) { Take(frame, result); });
    return result;
}

void ReaderModel::Take(const HostFrame& frame, FeedResult& result) {
    switch (frame.kind) {
    case HostFrame::Kind::kCommand:
        HandleCommand(frame, result);
        return;
    case HostFrame::Kind::kAffixSet:
        AffixSet(frame, result);
        return;
    case HostFrame::Kind::kLoader:
        HandleLoaderFrame(frame, result);
        return;
    case HostFrame::Kind::kImage:
        // The bytes are there because decoder_ is built with keep_image true. The phase must
        // change here, so that the 'E' that ended the image is answered with the verdict and not
        // with 'R'.
        image_ = frame.bytes;
        phase_ = Phase::kImageDone;
        Note(result, ReaderEvent::Kind::kImageReceived, "firmware image received: " + std::to_string(image_.size()) + " bytes",
             image_.size());
        return;
    case HostFrame::Kind::kJunk:
        Note(result, ReaderEvent::Kind::kRejected, "dropped " + text::HexString(frame.bytes) + " (" + frame.name + ")",
             frame.bytes.size());
        return;
    }
}

void ReaderModel::HandleCommand(const HostFrame& frame, FeedResult& result) {
    const uint8_t* bytes = frame.bytes.data();
    const uint8_t command = bytes[2], arg1 = bytes[3], arg2 = bytes[4];
    // Earlier frames of the same Feed may have left events already, so this frame's line belongs
    // at this index and not at 0.
    const size_t first_event = result.events.size();
    // A frame with a bad check byte is traced but changes no setting and gets no answer. This test
    // comes before the phase test, so the trace names the bad check even in the loader.
    if (!frame.check_ok) {
        NoteFrame(result, first_event, bytes, 7, frame.check + ", ignored", {});
        return;
    }
    // The loader answers its own frames only, until an update finishes.
    if (phase_ != Phase::kApplication) {
        NoteFrame(result, first_event, bytes, 7, frame.name + ", ignored in the loader", {});
        return;
    }
    Bytes answer;
    std::string meaning = frame.name;
    const int affix = AffixWithGetCommand(command);
    if (const ByteSetting* setting = ByteSettingFor(command)) {
        // A reference, so the write lands in settings_ before the answer is built: a write of 0x41
        // answers 41, and a later read answers 41 too.
        uint8_t& value = settings_.*setting->value;
        if (arg1 == kWriteFlag) value = arg2;
        answer = {value};
    } else if (command == frames::kHardwareVersion[2]) {
        answer = identity_.hardware_version;
    } else if (command == frames::kFirmwareVersion[2]) {
        answer = identity_.firmware_version;
    } else if (command == frames::kIdCodeGet[2]) {
        answer = {settings_.id_code[0], settings_.id_code[1]};
    } else if (command == frames::IdCodeSet(0, 0)[2]) {
        settings_.id_code = {arg1, arg2};
        answer = {arg1, arg2};
    } else if (command == kReadIdCommand) {
        // Without a key the answer stays empty and just the trace line tells why.
        if (key_.empty()) {
            meaning += ", no key at the reader";
        } else {
            // The alternate form wraps the ID in the first two affixes, the same bytes PresentKey
            // gives; any other argument gets the bare ID.
            answer = arg1 == frames::kReadIdAlternate[3] ? Concat(settings_.affixes[0], key_, settings_.affixes[1]) : key_;
        }
    } else if (affix >= 0) {
        const Bytes& string = settings_.affixes[static_cast<size_t>(affix)];
        // The length goes first, so an empty affix still answers one byte, 00; the default
        // PostAmble answers 01 0D.
        answer.push_back(static_cast<uint8_t>(string.size()));
        answer.insert(answer.end(), string.begin(), string.end());
    } else if (command == kBuzzerCommand) {
        Note(result, ReaderEvent::Kind::kBuzzer, "buzzer: beep");
    } else if (command == kSettingsCommand && arg1 == frames::kResetDefault[3]) {
        // Goes back to the defaults of the struct, not to the settings given to the constructor.
        // The key at the reader stays.
        settings_ = ReaderSettings{};
        Note(result, ReaderEvent::Kind::kDefaults, "settings restored to their defaults");
    } else if (command == kSettingsCommand && arg1 == frames::kSaveData[3]) {
        // Nothing is stored here: the event tells the caller, who can take the values from
        // settings().
        Note(result, ReaderEvent::Kind::kSaved, "settings saved");
    } else if (command == kLoaderEntryCommand) {
        phase_ = Phase::kLoader;
    } else {
        meaning += ", ignored";
    }
    NoteFrame(result, first_event, bytes, 7, meaning + ", check ok", answer);
    result.answer.insert(result.answer.end(), answer.begin(), answer.end());
}

void ReaderModel::AffixSet(const HostFrame& frame, FeedResult& result) {
    // The index relies on the decoder giving this kind to set commands alone; for any other
    // command the lookup gives -1, which is no valid index.
    const size_t affix = static_cast<size_t>(AffixWithSetCommand(frame.bytes[2]));
    settings_.affixes[affix].assign(frame.bytes.begin() + 4, frame.bytes.end());
    // The acknowledgement: the length byte and the string again, L + 1 bytes.
    const Bytes answer(frame.bytes.begin() + 3, frame.bytes.end());
    // Just the four bytes before the string are traced as the frame, since the answer on the same
    // line repeats the string.
    NoteFrame(result, result.events.size(), frame.bytes.data(), 4, frame.name, answer);
    result.answer.insert(result.answer.end(), answer.begin(), answer.end());
}

Bytes ReaderModel::LoaderAnswerFor(uint8_t letter, FeedResult& result) {
    switch (letter) {
    case 'E':
        if (phase_ == Phase::kApplication) return LoaderAnswer(kLoaderNotRunning);
        if (phase_ == Phase::kLoader) return LoaderAnswer(kLoaderReady);
        // A refused image leaves the phase as it is, so a repeated 'E' gets the same verdict and a
        // new 'B' can start another image.
        return LoaderAnswer(identity_.image_verdict);
    case 'B':
        if (phase_ == Phase::kApplication) {
            Note(result, ReaderEvent::Kind::kRejected, "loader 'B' outside the loader, ignored");
            return {};
        }
        image_.clear();
        phase_ = Phase::kImage;
        // Must happen while the decoder is still delivering the 'B' frame: image bytes may follow
        // in the same chunk and would otherwise be parsed as frames.
        decoder_.BeginImage();
        return {};
    case 'F':
        if (phase_ != Phase::kImageDone || identity_.image_verdict != kFinishFollowsLastByte) {
            Note(result, ReaderEvent::Kind::kRejected, "loader 'F' without an accepted image, ignored");
            return {};
        }
        // From here commands are answered again. The image is kept for last_image() until the next
        // 'B' clears it.
        phase_ = Phase::kApplication;
        Note(result, ReaderEvent::Kind::kUpdateFinished,
             "firmware update finished: " + std::to_string(image_.size()) + " bytes of image", image_.size());
        return {};
    default:
        Note(result, ReaderEvent::Kind::kRejected, std::string("unknown loader frame '") + static_cast<char>(letter) + "', ignored");
        return {};
    }
}

void ReaderModel::HandleLoaderFrame(const HostFrame& frame, FeedResult& result) {
    const size_t first_event = result.events.size();
    const Bytes answer = LoaderAnswerFor(frame.bytes[2], result);
    NoteFrame(result, first_event, frame.bytes.data(), frame.bytes.size(), frame.name, answer);
    result.answer.insert(result.answer.end(), answer.begin(), answer.end());
}

// With the default affixes an ID of 31 32 gives 31 32 0D. An empty ID counts as no key for later
// read requests.
Bytes ReaderModel::PresentKey(const Bytes& id) {
    key_ = id;
    return Concat(settings_.affixes[0], key_, settings_.affixes[1]);
}

Bytes ReaderModel::RemoveKey() {
    key_.clear();
    return settings_.affixes[2];
}

}  // namespace kro::reader
