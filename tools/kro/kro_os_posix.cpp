// kro on POSIX: Ctrl-C and SIGTERM taken by a thread that waits for them,
// a pipe that wakes every wait at Ctrl-C, termios devices for the ports kro
// opens itself, and the ports listed from /dev with what sysfs says of them.
// PS/2 mode has no port-access library here: the library refuses it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "common/posix_port.h"
#include "kro/kro_os.h"
#include "kro/sysfs_ports.h"

namespace kro::cli {
namespace {

constexpr int kWriteLimitMs = 1000;

// Written to once, at Ctrl-C, and never read: from then on every poll of
// its reading end sees it ready, as a set event stays set. Made on first
// use by whichever thread comes first, once (a failed pipe2 is not tried
// again: poll passes over its -1, and the stop flag still says Ctrl-C).
struct StopPipe {
    int read_end = -1, write_end = -1;
};
const StopPipe& TheStopPipe() {
    static const StopPipe made = [] {
        int ends[2];
        return pipe2(ends, O_CLOEXEC) == 0 ? StopPipe{ends[0], ends[1]} : StopPipe{};
    }();
    return made;
}

// Waits for input on fd (or -1 for none) and for Ctrl-C, up to ms (-1:
// without a bound); 1 when fd is ready, 2 at Ctrl-C, 0 when the time ran out.
int WaitForInputOrStop(int fd, int ms) {
    pollfd waits[2] = {{TheStopPipe().read_end, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(waits, fd >= 0 ? 2 : 1, ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        if (waits[0].revents != 0) return 2;
        return 1;
    }
}

}  // namespace

void CatchStopRequests(void (*on_stop)()) {
    TheStopPipe();
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and the signals reach only the waiting thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, on_stop] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0) on_stop();
        }
    }).detach();
}

void WakeStopWaiters() {
    const char byte = 1;
    while (write(TheStopPipe().write_end, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool WaitForStop(uint32_t ms) { return WaitForInputOrStop(-1, static_cast<int>(ms)) == 2; }

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

bool ReadWholeFile(const std::string& path, std::string& content, std::string& why) {
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = tools::SystemErrorText(tools::LastSystemError());
        return false;
    }
    char block[4096];
    ssize_t got = 0;
    while ((got = read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) content.append(block, static_cast<size_t>(got));
    }
    if (got < 0) why = tools::SystemErrorText(tools::LastSystemError());
    if (path != "-") close(fd);
    return got == 0;
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string& why) {
    tools::OutputFile file;
    const bool ok = file.Create(path) && file.Write(content.data(), content.size());
    if (!ok) why = tools::SystemErrorText(tools::LastSystemError());
    return ok;
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

bool LibraryPath(const std::string& path, std::string& library_path) {
    library_path = path;  // the library opens the same bytes
    return true;
}

int StandardErrorColumns() {
    winsize size{};
    if (!isatty(STDERR_FILENO) || ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool InputIsConsole() { return isatty(STDIN_FILENO) == 1; }

// The terminal hands over a line at a time; the wait for it ends at Ctrl-C.
bool NextTypedLine(std::string& line) {
    line.clear();
    for (;;) {
        if (WaitForInputOrStop(STDIN_FILENO, -1) != 1) return false;
        char byte = 0;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return !line.empty();  // Ctrl-D
        if (byte == '\n') break;
        line += byte;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

uint64_t NowOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return ((local.tm_hour * 60ULL + local.tm_min) * 60 + static_cast<uint64_t>(local.tm_sec)) * 1000 +
           static_cast<uint64_t>(now.tv_nsec / 1000000);
}

std::string Ps2SessionRefused() { return "cannot open a PS/2-mode session (PS/2 mode is not available on this system)"; }

// No window system to ask: the library refuses the exchange anyway.
Ps2Focus::Ps2Focus() : focused_(true) {}
Ps2Focus::~Ps2Focus() = default;

std::vector<PortEntry> ListPorts() {
    std::vector<std::string> names;
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* entry = readdir(dev)) {
            if (sysfs::IsSerialName(entry->d_name)) names.push_back(entry->d_name);
        }
        closedir(dev);
    }
    std::sort(names.begin(), names.end(), sysfs::PortBefore);
    std::vector<PortEntry> ports;
    for (const std::string& name : names) {
        // A port that opens: the legacy ttyS ports with no UART behind them do not.
        const int fd = tools::OpenExclusive(name);
        if (fd < 0) continue;
        close(fd);
        ports.push_back(sysfs::Describe("/sys", name));
    }
    return ports;
}

struct OwnPort::State {
    int fd = -1;
    termios saved{};
};

OwnPort::OwnPort(const std::string& name) : name_(name), state_(std::make_unique<State>()) {
    state_->fd = tools::OpenExclusive(name);
    if (state_->fd < 0) {
        error_ = tools::LastSystemError();
        return;
    }
    serial_ = tcgetattr(state_->fd, &state_->saved) == 0;
}

OwnPort::~OwnPort() {
    if (state_->fd < 0) return;
    if (serial_) tcsetattr(state_->fd, TCSANOW, &state_->saved);
    close(state_->fd);
}

bool OwnPort::opened() const { return state_->fd >= 0; }

bool OwnPort::SetLine(uint32_t baud, uint8_t parity) { return serial_ && tools::ApplyLine(state_->fd, baud, parity); }

void OwnPort::Purge() { tcflush(state_->fd, TCIOFLUSH); }

bool OwnPort::Write(const Bytes& bytes) { return tools::WriteWithin(state_->fd, bytes.data(), bytes.size(), kWriteLimitMs); }

Bytes OwnPort::Read() {
    Bytes bytes;
    uint8_t block[512];
    ssize_t got = 0;
    while ((got = read(state_->fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

std::string WhyNoSession(const std::string& port) {
    const int fd = tools::OpenExclusive(port);
    if (fd < 0) {
        const tools::SystemError error = tools::LastSystemError();
        if (error == ENOTTY) return ": not a serial port (its settings cannot be read: " + tools::SystemErrorText(error) + ")";
        return ": " + tools::PortOpenError(error);
    }
    close(fd);
    return "";
}

bool PortIsGone(const std::string& port) {
    struct stat info {};
    return stat(tools::DevicePath(port).c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace kro::cli
