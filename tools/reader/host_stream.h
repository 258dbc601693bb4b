// The host's side of the line as the reader's receiver splits it: command
// frames, affix set frames, loader frames, a firmware image and bytes that
// fit no frame. Pure; shared by the reader model (kro-sim) and kro-spy, so
// both name every frame alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kro::reader {

using Bytes = std::vector<uint8_t>;

// A frame that stops part-way for this long is dropped: the library writes
// every frame in one piece, so a gap inside one means its rest was lost.
constexpr unsigned kFrameStallMs = 50;

struct HostFrame {
    enum class Kind {
        kCommand,   // a 7-byte command frame
        kAffixSet,  // ESC 'B', a set command, a length byte and the string
        kLoader,    // '@' 'R', a letter, three zero bytes and CR
        kImage,     // a firmware image, ended by the loader 'E' frame that follows it
        kJunk,      // bytes that make no frame, dropped
    };
    Kind kind;
    Bytes bytes;       // the frame; the dropped bytes for junk; the image when kept
    std::string name;  // what it is: "status set 0x41", "loader 'E'"; for junk, why it was dropped
    bool check_ok = true;   // command frames: the check byte is one the library sends
    std::string check;      // "check ok", or what is wrong with the check byte
    size_t image_bytes = 0;  // kImage: its bytes and its ':' records (the line
    size_t image_lines = 0;  // ends are not sent, so records are what shows the lines)
    // Whether the library reads an answer to it (send-only frames get none).
    bool expects_answer = false;
};

using HostFrameSink = std::function<void(const HostFrame&)>;

class HostStreamDecoder {
public:
    // keep_image: an image frame carries the image's bytes (else only its counts).
    explicit HostStreamDecoder(bool keep_image = false) : keep_image_(keep_image) {}

    // Takes the next bytes, in chunks of any size; each frame completed goes
    // to sink in order. The sink may call BeginImage() for the bytes after
    // the frame it was given. Linear in the bytes fed.
    void Feed(const uint8_t* bytes, size_t size, const HostFrameSink& sink);
    // The line went quiet for kFrameStallMs: a frame under way is dropped.
    void Stall(const HostFrameSink& sink);
    // The bytes from here on are an image, up to the loader 'E' frame.
    void BeginImage();

    bool in_image() const { return in_image_; }
    bool mid_frame() const { return !in_image_ && pending_.size() > start_; }

private:
    // Takes one frame or junk run at start_; false when more bytes are needed.
    bool TakeFrame(const HostFrameSink& sink);
    void TakeImageByte(uint8_t byte, const HostFrameSink& sink);
    void Junk(size_t count, const char* why, const HostFrameSink& sink);

    bool keep_image_;
    Bytes pending_;     // bytes not yet part of a frame, from start_ on
    size_t start_ = 0;
    bool in_image_ = false;
    HostFrame image_;                  // the image under way
    std::array<uint8_t, 7> tail_{};    // its last bytes, where the end mark shows
};

// The command's name with its arguments, as the frame table gives them.
std::string CommandName(const uint8_t* frame);
// The affix (0 to 5) whose set or get command this is, or -1.
int AffixWithSetCommand(uint8_t command);
int AffixWithGetCommand(uint8_t command);

}  // namespace kro::reader
