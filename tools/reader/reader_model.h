// The reader's side of the serial protocol: it takes the bytes a host sends,
// in chunks of any size, and gives back the bytes the reader answers, keeping
// the reader's settings as it goes. Pure: no platform headers, so kro-sim
// serves it on a COM port and the native tests drive it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/affixes.h"
#include "reader/host_stream.h"

namespace kro::reader {

using tools::kAffixCount;
using tools::kAffixNames;
using tools::kMaxAffixLength;

// What the reader keeps, saves and restores.
struct ReaderSettings {
    uint8_t status = 0x00;
    uint8_t uart = 0x00;
    std::array<uint8_t, 2> id_code = {0x00, 0x00};
    std::array<Bytes, kAffixCount> affixes = {Bytes{}, Bytes{'\r'}, Bytes{}, Bytes{}, Bytes{'\r'}, Bytes{}};

    bool operator==(const ReaderSettings& other) const {
        return status == other.status && uart == other.uart && id_code == other.id_code && affixes == other.affixes;
    }
};

// What does not change by frames: fixed at start.
struct ReaderIdentity {
    Bytes hardware_version = {'K', 'R', 'O', '-', 'H', 'W', ' ', '2', '.', '1'};
    // 8 bytes beginning "4QN7": the firmware update takes its direct path.
    Bytes firmware_version = {'4', 'Q', 'N', '7', '-', '3', '.', '2'};
    // Last byte of the loader's answer once an image has come: '7' asks
    // the host for the finishing 'F' frame, anything else refuses the image.
    uint8_t image_verdict = '7';
};

struct ReaderEvent {
    enum class Kind {
        kFrame,           // a frame was taken (text: decoded, with its check)
        kRejected,        // bytes that make no frame were dropped
        kBuzzer,          // the buzzer sounds
        kSaved,           // the host asked the reader to save its settings
        kDefaults,        // the settings went back to their defaults
        kImageReceived,   // an image ended (size: its bytes)
        kUpdateFinished,  // the 'F' frame closed an update
    };
    Kind kind;
    std::string text;
    size_t size = 0;
};

struct FeedResult {
    Bytes answer;                     // to be sent back, in order
    std::vector<ReaderEvent> events;  // what happened, in order
};

class ReaderModel {
public:
    explicit ReaderModel(ReaderIdentity identity = {}, ReaderSettings settings = {});

    FeedResult Feed(const uint8_t* bytes, size_t size);
    FeedResult Feed(const Bytes& bytes) { return Feed(bytes.data(), bytes.size()); }
    // No byte came for kFrameStallMs: a frame under way is dropped, as a
    // receiver does, so parsing starts again at the next frame start.
    FeedResult LineIdle();
    bool mid_frame() const { return decoder_.mid_frame(); }

    // A key presented: the reader sends PreAmble, ID, PostAmble by itself,
    // and the key's ID answers later read requests.
    Bytes PresentKey(const Bytes& id);
    // The key taken away: the reader sends its RemoveAmble.
    Bytes RemoveKey();

    const ReaderSettings& settings() const { return settings_; }
    const Bytes& last_image() const { return image_; }
    bool in_loader() const { return phase_ != Phase::kApplication; }

private:
    enum class Phase { kApplication, kLoader, kImage, kImageDone };

    void Take(const HostFrame& frame, FeedResult& result);
    void HandleCommand(const HostFrame& frame, FeedResult& result);
    void AffixSet(const HostFrame& frame, FeedResult& result);
    // The loader's answer to one frame (empty for none); notes what it did.
    Bytes LoaderAnswerFor(uint8_t letter, FeedResult& result);
    void HandleLoaderFrame(const HostFrame& frame, FeedResult& result);

    ReaderIdentity identity_;
    ReaderSettings settings_;
    Bytes key_;           // the key at the reader, empty when none
    HostStreamDecoder decoder_{true};
    Bytes image_;         // the last image received
    Phase phase_ = Phase::kApplication;
};

}  // namespace kro::reader
