// A serial port as the tools serve it: one thread waits on several ports at
// once, and a link that goes away is noticed and opened again once it is
// back. The port's own calls are in a backend a system: serial_link_win32.cpp
// (overlapped I/O on \\.\COMn) and serial_link_posix.cpp (termios on a
// device, /dev/ttyUSB0 or ttyUSB0).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/system.h"

namespace kro::tools {

class SerialLink {
public:
    // name: "COM12" on Windows; "ttyUSB0" or "/dev/ttyUSB0" elsewhere. baud
    // 0 leaves the port's speed and parity as they are; otherwise 8 data
    // bits, one stop bit and the parity given (0 None, 1 Odd, 2 Even).
    explicit SerialLink(std::string name, uint32_t baud = 0, uint8_t parity = 0);
    // How often a quiet link is looked at: Read() notices a lost one then.
    static constexpr uint32_t kCheckEveryMs = 200;
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens the port (for this program alone) and starts its first read;
    // false (with the error in last_error()) when it cannot be opened.
    bool Open();
    bool is_open() const;
    SystemError last_error() const { return last_error_; }
    const std::string& name() const { return name_; }

    // Appends what has come to out without waiting. Returns false once the
    // link is lost: the port is closed then, and Open() may be tried again.
    // Call it at least every few hundred milliseconds: a lost line is
    // noticed here. With rearm false the next read is not started yet: a
    // relay writes the bytes on first and then calls Rearm().
    bool Read(std::vector<uint8_t>& out, bool rearm = true);
    // Starts the next read after Read(out, false).
    void Rearm();
    // True when no received byte waits in the driver: a line that looks
    // quiet is not just slow to hand its bytes on.
    bool NothingQueued();
    // Writes all the bytes; false when the link is lost or the write fails.
    bool Write(const uint8_t* bytes, size_t size);
    bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }

    struct Port;  // the backend's state of an open port

private:
    friend int WaitForBytes(SerialLink* const* links, int count, uint32_t limit_ms);
    void Close();

    std::string name_;
    uint32_t baud_;
    uint8_t parity_;
    std::unique_ptr<Port> port_;
    SystemError last_error_ = 0;
    double next_check_ms_ = 0;
};

// Waits up to limit_ms for bytes (or a loss) on one of the links, and gives
// its index, or -1 when the time ran out first. Links that are not open are
// passed over; with none open it just waits.
int WaitForBytes(SerialLink* const* links, int count, uint32_t limit_ms);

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

private:
    static constexpr double kRetryMs = 250;
    SerialLink& link_;
    Say say_;
    bool lost_ = false;
    double next_try_ = 0;
};

}  // namespace kro::tools
