// A COM port as the tools serve it: overlapped I/O, so that one thread waits
// on several ports at once, and a link that goes away is noticed (its reads
// keep completing with nothing, and its line settings can no longer be read)
// and opened again once it is back. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kro::tools {

class SerialLink {
public:
    // name: "COM12". baud 0 leaves the port's line settings as they are;
    // otherwise 8 data bits, one stop bit and the parity given (0 None, 1 Odd, 2 Even).
    explicit SerialLink(std::string name, uint32_t baud = 0, uint8_t parity = 0);
    // How often a quiet link is looked at: Read() notices a lost one then.
    static constexpr DWORD kCheckEveryMs = 200;
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens the port and starts its first read; false (with the error in
    // last_error()) when it cannot be opened.
    bool Open();
    bool is_open() const { return port_ != INVALID_HANDLE_VALUE; }
    DWORD last_error() const { return last_error_; }
    const std::string& name() const { return name_; }

    // Signalled when bytes have come, or the link went away.
    HANDLE read_event() const { return read_event_; }
    // Appends what has come to out without waiting. Returns false once the
    // link is lost: the port is closed then, and Open() may be tried again.
    // Call it at least every few hundred milliseconds: a lost line is
    // noticed here. With rearm false the next read is not started yet: a
    // relay writes the bytes on first and then calls Rearm().
    bool Read(std::vector<uint8_t>& out, bool rearm = true);
    // Starts the next read after Read(out, false).
    void Rearm() {
        if (is_open() && !read_pending_) StartRead();
    }
    // True when no received byte waits in the driver: a line that looks
    // quiet is not just slow to hand its bytes on.
    bool NothingQueued();
    // Writes all the bytes; false when the link is lost or the write fails.
    bool Write(const uint8_t* bytes, size_t size);
    bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }

private:
    bool StartRead();
    bool LineThere();  // its line settings still read back
    void Close();

    std::string name_;
    uint32_t baud_;
    uint8_t parity_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE read_event_;
    HANDLE write_event_;
    OVERLAPPED read_{};
    uint8_t first_byte_ = 0;  // the one-byte read that wakes the waiter
    bool read_pending_ = false;
    DWORD last_error_ = 0;
    ULONGLONG next_check_ms_ = 0;
};

// Reopens a lost link at a slow pace, and says once that it was lost and
// once that it is back.
class LinkWatch {
public:
    using Say = std::function<void(const std::string&)>;
    LinkWatch(SerialLink& link, Say say) : link_(link), say_(std::move(say)) {}
    // The link went away: say so, once.
    void Lost();
    // Called from the waiting loop: when the link is down, tries to open it
    // again every few hundred milliseconds. True when it is open.
    bool Check();
    // Lost and not back yet.
    bool lost() const { return lost_; }
    // The longest the caller should wait before calling Check() again.
    DWORD wait_ms() const { return link_.is_open() ? INFINITE : kRetryMs; }

private:
    static constexpr DWORD kRetryMs = 250;
    SerialLink& link_;
    Say say_;
    bool lost_ = false;
    ULONGLONG next_try_ = 0;
};

}  // namespace kro::tools
