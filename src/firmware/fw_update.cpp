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

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kLoaderBaud = 115200;
constexpr char kDirectVersion[] = "4QN7";
constexpr uint32_t kDirectVersionLength = 8;

constexpr DWORD kPauseBetweenEFramesMs = 50;
constexpr DWORD kPauseAfterReopenMs = 50;
constexpr DWORD kPauseBeforeBFrameMs = 100;
constexpr DWORD kPauseAfterBFrameMs = 300;
constexpr DWORD kPauseAroundFFrameMs = 100;

// Firmware that answers the version query with 8 bytes beginning "4QN7"
// takes the loader-entry frame at the session's own settings.
bool TakesLoaderDirectly() {
    uint8_t version[kReplyBufferSize];
    uint32_t length = 0;
    return ReadVersionText(frames::kFirmwareVersion, version, &length) == KRO_OK && length == kDirectVersionLength &&
           std::memcmp(version, kDirectVersion, 4) == 0;
}

bool EnterLoader() {
    if (!os::Platform().PurgeComm(Session().Serial.PortHandle, kPurgeAll)) return false;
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
constexpr DWORD kLoaderWriteMsPerByte = (2 * 10 * 1000 + kLoaderBaud - 1) / kLoaderBaud;
constexpr DWORD kLoaderWriteConstantMs = 1000;

// Reads return at once with what is queued, as the session's do; writes are
// bounded as above.
bool BoundLoaderWrites(HANDLE handle) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = kLoaderWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kLoaderWriteConstantMs;
    return os::Platform().SetCommTimeouts(handle, &timeouts) != FALSE;
}

// Replaces the session's overlapped handle by a blocking one on the same
// device. The old handle is closed first, so two are never held.
bool ReopenBlocking() {
    const auto& os = os::Platform();
    SerialPortState& port = Session().Serial;
    DCB line{};
    line.DCBlength = sizeof line;
    if (!os.GetCommState(port.PortHandle, &line)) return false;
    os.CloseHandle(port.PortHandle);
    port.PortHandle =
        os.CreateFileA(port.DevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    line.BaudRate = kLoaderBaud;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    return os.SetCommState(port.PortHandle, &line) && BoundLoaderWrites(port.PortHandle);
}

// One blocking write; true when every byte went out. A reader that stops
// reading shows as a write cut short by the write time-out.
bool WriteWhole(const uint8_t* bytes, size_t size) {
    DWORD written = 0;
    return os::Platform().WriteFile(Session().Serial.PortHandle, bytes, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

// The image file, opened before anything is sent and closed on every path.
// Only a file on a disk is taken: it has a size, and it ends. A pipe or a
// device may never deliver, or end wherever its writer likes. It is shared
// for reading only, so no other program can write it while it streams, and
// one that has it open for writing already keeps it from being opened.
class ImageFile {
public:
    explicit ImageFile(const char* path) {
        if (path == nullptr) return;
        const auto& os = os::Platform();
        handle_ = os.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (!IsOpen()) return;
        LARGE_INTEGER size{};
        if (os.GetFileType(handle_) != FILE_TYPE_DISK || !os.GetFileSizeEx(handle_, &size) || size.QuadPart < 0) {
            Close();
            return;
        }
        size_ = static_cast<uint64_t>(size.QuadPart);
        left_ = size_;
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { Close(); }

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // The file's size when it was opened: the image is that many bytes.
    uint64_t Size() const { return size_; }

    // Bytes read into block, 0 once the file's size has been read, -1 on a
    // read error or when the file ends before its size: the image was cut.
    long Read(uint8_t* block, size_t size) {
        if (left_ == 0) return 0;
        const DWORD want = static_cast<DWORD>(left_ < size ? left_ : size);
        DWORD got = 0;
        if (!os::Platform().ReadFile(handle_, block, want, &got, nullptr) || got == 0 || got > want) return -1;
        left_ -= got;
        return static_cast<long>(got);
    }

    void Close() {
        if (IsOpen()) os::Platform().CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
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
    os.FlushFileBuffers(Session().Serial.PortHandle);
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
// out whole and the loader took it. `saved` is the record to apply again:
// a reconnect's open writes its flow control into the session's record, and
// the update's copy takes it from there.
bool RunUpdate(ImageFile& image, Progress& progress, DCB& saved) {
    const auto& os = os::Platform();
    const bool direct = TakesLoaderDirectly();
    const bool ready = direct ? EnterLoader() : ReconnectToLoader();
    if (!direct) saved = Session().Serial.SavedLineSettings;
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
    if ((port.PortHandle == INVALID_HANDLE_VALUE || port.PortHandle == nullptr) && port.DevicePath[0] == '\0')
        return KRO_FAIL;
    // Without an image there is no update: nothing is sent, nothing changed.
    ImageFile image(image_path);
    if (!image.IsOpen()) return KRO_FAIL;

    DCB& recorded = port.SavedLineSettings;
    std::memset(&recorded, 0, sizeof recorded);
    recorded.DCBlength = sizeof recorded;
    if (!os.GetCommState(port.PortHandle, &recorded)) return KRO_FAIL;
    DCB saved = recorded;

    Progress reporter(progress, context, image.Size());
    const bool updated = RunUpdate(image, reporter, saved);
    // However it ended, the line gets the session's settings back, when
    // there is still a port to give them to; the session's time-outs too,
    // for the commands that follow on the blocking handle.
    if (port.PortHandle == INVALID_HANDLE_VALUE) return KRO_FAIL;
    ApplySessionTimeouts(port);
    const bool restored = os.SetCommState(port.PortHandle, &saved) != FALSE;
    return updated && restored ? KRO_OK : KRO_FAIL;
}

}  // namespace kro
