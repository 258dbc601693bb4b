#include "firmware/fw_update.h"

#include <cstring>

#include "KROLib.h"
#include "commands/commands.h"
#include "commands/exchange.h"
#include "firmware/image_lines.h"
#include "firmware/loader_frames.h"
#include "os/platform.h"
#include "serial/serial_port.h"
#include "service/service.h"
#include "session/session_state.h"

namespace kro {
namespace {

constexpr uint32_t kLoaderBaud = 115200;
constexpr char kDirectVersion[] = "4QN7";
constexpr uint32_t kDirectVersionLength = 8;

constexpr uint32_t kPauseBetweenEFramesMs = 50;
constexpr uint32_t kPauseAfterReopenMs = 50;
constexpr uint32_t kPauseBeforeBFrameMs = 100;
constexpr uint32_t kPauseAfterBFrameMs = 300;
constexpr uint32_t kPauseAroundFFrameMs = 100;

// Firmware that answers the version query with 8 bytes beginning "4QN7"
// takes the loader-entry frame at the session's own settings.
bool TakesLoaderDirectly() {
    uint8_t version[kReplyBufferSize];
    uint32_t length = 0;
    return ReadVersionText(frames::kFirmwareVersion, version, &length) == KRO_OK && length == kDirectVersionLength &&
           std::memcmp(version, kDirectVersion, 4) == 0;
}

bool EnterLoader() {
    if (!os::Platform().Purge(Session().Serial.Port)) return false;
    Send(frames::kLoaderEntry);
    return true;
}

// Two 'E' frames 50 ms apart; the purge of the second drops any answer to
// the first. Gives the last byte of a 9-byte answer, nothing otherwise.
bool AskLoader(uint8_t& last_byte) {
    Send(frames::kLoaderE);
    os::Platform().Sleep(kPauseBetweenEFramesMs);
    Send(frames::kLoaderE);
    ReplyBuffer reply;
    const Reply answer = reply.Collect();
    if (!answer.arrived || answer.count != kLoaderAnswerSize) return false;
    last_byte = answer.bytes[kLoaderAnswerSize - 1];
    return true;
}

// The session is reopened on its own port at 115200 baud, no parity, and
// the loader asked whether it wants the loader-entry frame.
bool ReconnectToLoader() {
    // The open overwrites the name it is given, so it gets a copy.
    char port_name[kPortNameSize];
    std::memcpy(port_name, Session().Serial.PortName, sizeof port_name);
    CloseService();
    if (!OpenService(KRO_MODE_SERIAL, port_name, "115200", "None")) return false;
    os::Platform().Sleep(kPauseAfterReopenMs);
    uint8_t last_byte = 0;
    if (!AskLoader(last_byte)) return false;
    return last_byte != kEntryFollowsLastByte || EnterLoader();
}

// A blocking write on the loader's line is bounded by the bytes it carries
// at the loader's baud, with room to spare, plus a constant: a line that
// stops taking bytes costs seconds, never minutes. Twice the time of a byte
// (ten bits) at 115200 baud, rounded up: 1 ms per byte.
constexpr uint32_t kLoaderWriteMsPerByte = (2 * 10 * 1000 + kLoaderBaud - 1) / kLoaderBaud;
constexpr uint32_t kLoaderWriteConstantMs = 1000;

// Replaces the session's port by one opened for blocking writes on the same
// device, at the loader's line settings and write bound. The old one is
// closed first, so two are never held. A failed open still gets the line
// settings, which fail on no port.
bool ReopenBlocking() {
    const auto& os = os::Platform();
    SerialPortState& port = Session().Serial;
    os::LineRecord line;
    if (!os.ReadLine(port.Port, line)) return false;
    os.ClosePort(port.Port);
    os.OpenPort(port.Port, port.DevicePath, os::PortIo::kBlocking);
    os::SetLoaderLine(line, kLoaderBaud);
    return os.ApplyLine(port.Port, line) && os.SetWriteBound(port.Port, kLoaderWriteConstantMs, kLoaderWriteMsPerByte);
}

// One blocking write; true when every byte went out. A reader that stops
// reading shows as a write cut short by the write bound.
bool WriteWhole(const uint8_t* bytes, size_t size) {
    return size <= UINT32_MAX &&
           os::Platform().Write(Session().Serial.Port, bytes, static_cast<uint32_t>(size), 0).count == size;
}

// The image file, opened before anything is sent and closed on every path.
// Only a file on a disk is taken: it has a size, and it ends. A pipe or a
// device may never deliver, or end wherever its writer likes.
class ImageFile {
public:
    explicit ImageFile(const char* path) {
        if (path == nullptr) return;
        open_ = os::Platform().OpenImage(path, file_, size_);
        left_ = open_ ? size_ : 0;
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { Close(); }

    bool IsOpen() const { return open_; }
    // The file's size when it was opened: the image is that many bytes.
    uint64_t Size() const { return size_; }

    // Bytes read into block, 0 once the file's size has been read, -1 on a
    // read error or when the file ends before its size: the image was cut.
    long Read(uint8_t* block, size_t size) {
        if (left_ == 0) return 0;
        const auto want = static_cast<uint32_t>(left_ < size ? left_ : size);
        const long got = os::Platform().ReadImage(file_, block, want);
        if (got <= 0 || static_cast<uint64_t>(got) > want) return -1;
        left_ -= static_cast<uint64_t>(got);
        return got;
    }

    void Close() {
        if (open_) os::Platform().CloseImage(file_);
        open_ = false;
    }

private:
    bool open_ = false;
    os::FileHandle file_{};
    uint64_t size_ = 0;
    uint64_t left_ = 0;
};

// The host's progress callback, if any: false once it asks to cancel.
class Progress {
public:
    Progress(KROFWProgress callback, void* context, uint64_t total)
        : callback_(callback), context_(context), total_(total) {}

    bool Report(uint64_t bytes_read) {
        reported_ = bytes_read;
        return callback_ == nullptr || callback_(bytes_read, total_, context_) == 0;
    }
    // The last call: the whole image has been read.
    bool ReportWhole() { return reported_ == total_ || Report(total_); }

private:
    KROFWProgress callback_;
    void* context_;
    uint64_t total_;
    uint64_t reported_ = 0;
};

// Every line of the image after the 'B' frame. Gives false when the stream
// broke: a piece of a line not written whole, the image not read to its
// end, or a cancel. No line follows a break, so a stalled reader costs one
// write time-out.
bool StreamImage(ImageFile& image, Progress& progress) {
    const auto read = [&image](uint8_t* block, size_t size) { return image.Read(block, size); };
    const auto write = [](const uint8_t* bytes, size_t size, bool) { return WriteWhole(bytes, size); };
    const auto line_taken = [&progress](uint64_t bytes_read) { return progress.Report(bytes_read); };
    const bool whole = StreamImageLines(read, write, line_taken) == ImageRead::kComplete && progress.ReportWhole();
    image.Close();
    // A blocking write may return with bytes still on their way out, and the
    // purge of the next 'E' frame would drop the image's tail: flush, and
    // give ports whose flush does not wait (virtual, emulated) a moment.
    const auto& os = os::Platform();
    os.Flush(Session().Serial.Port);
    os.Sleep(kTransmitSettleMs);
    return whole;
}

// The closing exchange. The 'F' frame tells the loader the image is whole,
// so a broken stream never gets it. True when it went out: the stream was
// whole and the loader's answer says it took the image.
bool CloseLoader(bool stream_whole) {
    uint8_t last_byte = 0;
    if (!AskLoader(last_byte)) return false;
    const auto& os = os::Platform();
    os.Sleep(kPauseAroundFFrameMs);
    const bool finish = stream_whole && last_byte == kFinishFollowsLastByte &&
                        WriteWhole(frames::kLoaderF.data(), frames::kLoaderF.size());
    os.Sleep(kPauseAroundFFrameMs);
    return finish;
}

// From the version query to the closing exchange; true when the image went
// out whole and the loader took it. `saved` is the record to apply again;
// after a reconnect it carries the reopened session's flow control.
bool RunUpdate(ImageFile& image, Progress& progress, os::LineRecord& saved) {
    const auto& os = os::Platform();
    const bool direct = TakesLoaderDirectly();
    const bool ready = direct ? EnterLoader() : ReconnectToLoader();
    if (!direct) os::SetRestoredFlowControl(saved);
    if (!ready || !ReopenBlocking()) return false;

    os.Sleep(kPauseBeforeBFrameMs);
    // A cancel before the 'B' frame: the loader never hears of an image.
    if (!progress.Report(0)) return false;
    bool whole = WriteWhole(frames::kLoaderB.data(), frames::kLoaderB.size());
    os.Sleep(kPauseAfterBFrameMs);
    whole = whole && StreamImage(image, progress);
    image.Close();
    return CloseLoader(whole);
}

}  // namespace

int UpdateFirmware(const char* image_path, KROFWProgress progress, void* context) {
    const auto& os = os::Platform();
    SerialPortState& port = Session().Serial;
    if (!port.Port.IsOpen() && port.DevicePath[0] == '\0') return KRO_FAIL;
    // Without an image there is no update: nothing is sent, nothing changed.
    ImageFile image(image_path);
    if (!image.IsOpen()) return KRO_FAIL;

    // The settings to restore are the update's own: no open changes them.
    os::LineRecord saved;
    if (!os.ReadLine(port.Port, saved)) return KRO_FAIL;

    Progress reporter(progress, context, image.Size());
    const bool updated = RunUpdate(image, reporter, saved);
    // However it ended, the line gets the session's settings back, when
    // there is still a port to give them to; the session's time-outs too,
    // for the commands that follow on the blocking handle.
    if (!port.Port.IsOpen()) return KRO_FAIL;
    ApplySessionTimeouts(port);
    const bool restored = os.ApplyLine(port.Port, saved);
    return updated && restored ? KRO_OK : KRO_FAIL;
}

}  // namespace kro
