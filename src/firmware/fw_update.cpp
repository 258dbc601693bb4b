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
    if (!os.SetCommState(port.PortHandle, &line)) return false;
    // A fresh handle need not carry the session's time-outs. The write
    // bound keeps a stalled line from blocking the caller for ever while
    // never cutting a write the line can carry.
    ApplySessionTimeouts(port);
    return true;
}

// One blocking write; true when every byte went out. A reader that stops
// reading shows as a write cut short by the write time-out.
bool WriteWhole(const uint8_t* bytes, size_t size) {
    DWORD written = 0;
    return os::Platform().WriteFile(Session().Serial.PortHandle, bytes, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

// The image file, opened before anything is sent and closed on every path.
// Shared for reading and writing, as the C runtime opens a file to read.
class ImageFile {
public:
    explicit ImageFile(const char* path)
        : handle_(path == nullptr ? INVALID_HANDLE_VALUE
                                  : os::Platform().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { Close(); }

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Bytes read into block, 0 at the end of the file, -1 on a read error.
    // An image handed through a pipe ends when its writer closes it: the
    // broken pipe is its end of file, as the C runtime's reads take it.
    long Read(uint8_t* block, size_t size) {
        const auto& os = os::Platform();
        DWORD got = 0;
        if (!os.ReadFile(handle_, block, static_cast<DWORD>(size), &got, nullptr))
            return os.GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return static_cast<long>(got);
    }

    void Close() {
        if (IsOpen()) os::Platform().CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// The 'B' frame and every line of the image. Gives false when the stream
// broke: the 'B' frame or a piece of a line not written whole, or the image
// not read to its end. No line follows a break, so a stalled reader costs
// one write time-out.
bool StreamImage(ImageFile& image) {
    const auto& os = os::Platform();
    os.Sleep(kPauseBeforeBFrameMs);
    bool whole = WriteWhole(frames::kLoaderB.data(), frames::kLoaderB.size());
    os.Sleep(kPauseAfterBFrameMs);
    if (whole) {
        const auto read = [&image](uint8_t* block, size_t size) { return image.Read(block, size); };
        const auto write = [](const uint8_t* bytes, size_t size, bool) { return WriteWhole(bytes, size); };
        whole = StreamImageLines(read, write) == ImageRead::kComplete;
    }
    image.Close();
    // A blocking write may return with bytes still on their way out, and the
    // purge of the next 'E' frame would drop the image's tail: flush, and
    // give ports whose flush does not wait (virtual, emulated) a moment.
    os.FlushFileBuffers(Session().Serial.PortHandle);
    os.Sleep(kTransmitSettleMs);
    return whole;
}

// The closing exchange. The 'F' frame tells the loader the image is whole,
// so a broken stream never gets it.
bool CloseLoader(bool stream_whole) {
    uint8_t last_byte = 0;
    if (!AskLoader(last_byte)) return false;
    const auto& os = os::Platform();
    os.Sleep(kPauseAroundFFrameMs);
    if (stream_whole && last_byte == kFinishFollowsLastByte) WriteWhole(frames::kLoaderF.data(), frames::kLoaderF.size());
    os.Sleep(kPauseAroundFFrameMs);
    return true;
}

}  // namespace

int UpdateFirmware(const char* image_path) {
    const auto& os = os::Platform();
    SerialPortState& port = Session().Serial;
    if ((port.PortHandle == INVALID_HANDLE_VALUE || port.PortHandle == nullptr) && port.DevicePath[0] == '\0')
        return KRO_FAIL;
    // Without an image there is no update: nothing is sent, nothing changed.
    ImageFile image(image_path);
    if (!image.IsOpen()) return KRO_FAIL;

    DCB& saved = port.SavedLineSettings;
    std::memset(&saved, 0, sizeof saved);
    saved.DCBlength = sizeof saved;
    if (!os.GetCommState(port.PortHandle, &saved)) return KRO_FAIL;

    const bool ready = TakesLoaderDirectly() ? EnterLoader() : ReconnectToLoader();
    if (!ready || !ReopenBlocking()) return KRO_FAIL;
    const bool stream_whole = StreamImage(image);
    if (!CloseLoader(stream_whole)) return KRO_FAIL;
    if (!os.SetCommState(port.PortHandle, &saved)) return KRO_FAIL;
    return stream_whole ? KRO_OK : KRO_FAIL;
}

}  // namespace kro
