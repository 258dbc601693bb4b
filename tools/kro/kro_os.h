// kro's side of the operating system, one file a system: kro_os_win32.cpp
// (the console, UTF-16 names, COM ports, SetupAPI, the PS/2 window) and
// kro_os_posix.cpp (signals, termios devices, sysfs). Everything else in
// kro is the same on every system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/system.h"

namespace kro::cli {

using Bytes = std::vector<uint8_t>;

// Ctrl-C (and on POSIX SIGTERM) calls on_stop, on a thread of its own.
void CatchStopRequests(void (*on_stop)());
// Ends every WaitForStop() now and from now on.
void WakeStopWaiters();
// Waits up to ms; true when Ctrl-C came first.
bool WaitForStop(uint32_t ms);

// The arguments as the user typed them, in the text the parser reads.
std::vector<std::string> Arguments(int argc, char** argv);

// The whole of a file, or of standard input for "-"; false with the
// system's reason in why.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& why);
bool WriteWholeFile(const std::string& path, const std::string& content, std::string& why);
// A file by the name the user typed, opened to be read in binary.
std::FILE* OpenForReading(const std::string& path);
// The name the library opens a file by; false when it has none.
bool LibraryPath(const std::string& path, std::string& library_path);

// The columns of the terminal standard error shows, or 0 when it is none.
int StandardErrorColumns();

// Standard input is a console (a terminal) that a user types at.
bool InputIsConsole();
// The next line typed at the console, its line end removed; false at the
// end of input or at Ctrl-C. A line is read only when asked for.
bool NextTypedLine(std::string& line);

// Milliseconds since local midnight.
uint64_t NowOfDay();

// The message of a PS/2-mode session that does not open.
std::string Ps2SessionRefused();
// For a PS/2 exchange: a window of kro's own with the keyboard focus while
// the object lives, where the system has one; false when it did not get it.
class Ps2Focus {
public:
    Ps2Focus();
    ~Ps2Focus();
    Ps2Focus(const Ps2Focus&) = delete;
    Ps2Focus& operator=(const Ps2Focus&) = delete;
    bool focused() const { return focused_; }

private:
    void* previous_ = nullptr;
    void* window_ = nullptr;
    bool focused_ = false;
};

// The serial ports of this system.
struct PortEntry {
    std::string port;         // the name kro and the library take
    std::string description;  // what the system calls it ("USB Serial Port"), or empty
    std::string device;       // the driver's device, or empty
    std::string usb_id;       // "0403:6001" for a USB port, or empty
    std::string serial;       // the USB serial number, or empty
};
// The ports that open, in order.
std::vector<PortEntry> ListPorts();

// A port kro opened itself, at a line it sets; the port's own settings are
// put back when it closes. Reads never wait; writes wait up to 1000 ms.
class OwnPort {
public:
    explicit OwnPort(const std::string& name);
    ~OwnPort();
    OwnPort(const OwnPort&) = delete;
    OwnPort& operator=(const OwnPort&) = delete;

    bool opened() const;
    bool serial() const { return serial_; }
    tools::SystemError open_error() const { return error_; }
    const std::string& name() const { return name_; }

    // 8 data bits, one stop bit, no flow control; parity 0 None, 1 Odd, 2 Even.
    bool SetLine(uint32_t baud, uint8_t parity);
    void Purge();
    bool Write(const Bytes& bytes);
    // Everything queued.
    Bytes Read();

    struct State;  // the system's own

private:
    std::string name_;
    std::unique_ptr<State> state_;
    tools::SystemError error_ = 0;
    bool serial_ = false;
};

// Why a port gave no session, found by opening it the way the library
// does: ": no such port (...)" and the like, or empty.
std::string WhyNoSession(const std::string& port);
// A port whose name no longer opens as a device: its adapter pulled, its
// virtual pair gone. A port that refuses a second open is there.
bool PortIsGone(const std::string& port);

}  // namespace kro::cli
