// The POSIX backend of the platform seam: a serial port is a terminal
// device opened without blocking, set raw with termios, held for this
// process alone (TIOCEXCL and an advisory flock), its bounded transfers
// waiting in poll(). The baud goes through os/posix_baud.h, the one part
// that differs between systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/platform.h"
#include "os/posix_baud.h"
#include "os/tick_limit.h"

namespace kro::os {
namespace {

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// The clock of the bounded transfers is the table's, so that a test can set
// it just short of its wrap-around.
uint32_t Now() { return Platform().TickCount(); }

// Waits up to the rest of limit_ms since start for fd to be ready for
// events; false when the time ran out or the wait failed.
bool AwaitReady(int fd, short events, uint32_t start, uint32_t limit_ms) {
    for (;;) {
        const uint32_t spent = Now() - start;
        if (spent >= limit_ms) return false;
        pollfd wait{fd, events, 0};
        const int ready = poll(&wait, 1, static_cast<int>(limit_ms - spent));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

bool OpenPort(PortDevice& port, const char* device_path, PortIo) {
    port = PortDevice{};
    const int fd = open(device_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Another program's advisory lock, or its TIOCEXCL, refuses the port as
    // Windows refuses a port another program holds. A device that is no
    // terminal opens, and fails at its line settings as on Windows.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)) {
        close(fd);
        errno = EBUSY;
        return false;
    }
    port.Descriptor = fd;
    return true;
}

void ClosePort(PortDevice& port) {
    if (port.Descriptor >= 0) {
        const int saved = errno;
        ioctl(port.Descriptor, TIOCNXCL);
        close(port.Descriptor);
        errno = saved;
    }
    port = PortDevice{};
}

bool ReadLine(const PortDevice& port, LineRecord& line) {
    line = LineRecord{};
    if (tcgetattr(port.Descriptor, &line.Terminal) != 0) return false;
    line.Baud = ReadBaud(port.Descriptor);
    return true;
}

bool ApplyLine(const PortDevice& port, const LineRecord& line) {
    if (line.Baud == 0) {  // a speed of 0 hangs the line up: no baud at all
        errno = EINVAL;
        return false;
    }
    return tcsetattr(port.Descriptor, TCSANOW, &line.Terminal) == 0 && ApplyBaud(port.Descriptor, line.Baud);
}

bool SetWriteBound(PortDevice& port, uint32_t constant_ms, uint32_t per_byte_ms) {
    port.WriteBoundConstantMs = constant_ms;
    port.WriteBoundPerByteMs = per_byte_ms;
    return port.Descriptor >= 0;
}

bool Purge(const PortDevice& port) { return tcflush(port.Descriptor, TCIOFLUSH) == 0; }

Transfer Write(PortDevice& port, const uint8_t* bytes, uint32_t size, uint32_t limit_ms) {
    const uint64_t bound = limit_ms != 0 ? limit_ms : port.WriteBoundConstantMs + uint64_t{port.WriteBoundPerByteMs} * size;
    const auto limit = static_cast<uint32_t>(bound < UINT32_MAX ? bound : UINT32_MAX);
    const uint32_t start = Now();
    Transfer done;
    while (done.count < size) {
        const ssize_t wrote = write(port.Descriptor, bytes + done.count, size - done.count);
        if (wrote > 0) {
            done.count += static_cast<uint32_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && errno == EAGAIN) {
            if (!AwaitReady(port.Descriptor, POLLOUT, start, limit)) {
                done.timed_out = true;
                break;
            }
        } else {
            break;
        }
    }
    return done;
}

uint32_t Queued(const PortDevice& port) {
    int queued = 0;
    return ioctl(port.Descriptor, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<uint32_t>(queued) : 0;
}

Transfer Read(PortDevice& port, uint8_t* bytes, uint32_t size, uint32_t limit_ms) {
    const uint32_t start = Now();
    for (;;) {
        const ssize_t got = read(port.Descriptor, bytes, size);
        if (got >= 0) return Transfer{static_cast<uint32_t>(got), false};
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return Transfer{};
        if (!AwaitReady(port.Descriptor, POLLIN, start, limit_ms)) return Transfer{0, true};
    }
}

bool Flush(const PortDevice& port) { return tcdrain(port.Descriptor) == 0; }

// Only a regular file is taken: it has a size, and it ends.
bool OpenImage(const char* path, FileHandle& file, uint64_t& size) {
    file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        file = -1;
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

long ReadImage(FileHandle file, uint8_t* bytes, uint32_t size) {
    for (;;) {
        const ssize_t got = read(file, bytes, size);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

void CloseImage(FileHandle file) { close(file); }

uint32_t LastError() { return static_cast<uint32_t>(errno); }
void SetLastError(uint32_t error) { errno = static_cast<int>(error); }

void Sleep(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The debugger lines go to standard error, one line each, when KROLIB_DEBUG
// is set (to anything but 0); never to standard output, which belongs to the
// host. The error number is kept: a failed open's reason outlives its line.
void DebugOutput(const char* text) {
    const char* wanted = std::getenv("KROLIB_DEBUG");
    if (wanted == nullptr || *wanted == '\0' || std::strcmp(wanted, "0") == 0) return;
    const int saved = errno;
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s\n", text);
    if (length > 0) {
        const size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
        const ssize_t ignored = write(STDERR_FILENO, line, size);
        (void)ignored;
    }
    errno = saved;
}

const PlatformCalls kRealCalls = {
    OpenPort, ClosePort, ReadLine,  ApplyLine,  SetWriteBound, Purge,        Write,     Queued, Read,
    Flush,    OpenImage, ReadImage, CloseImage, LastError,     SetLastError, TickCount, Sleep,  DebugOutput,
};

}  // namespace

const PlatformCalls& RealPlatform() { return kRealCalls; }

void SetSessionLine(LineRecord& line, uint32_t baud, const uint8_t* parity) {
    termios& t = line.Terminal;
    // Raw bytes both ways: no line editing, echo, signals or translation.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB);
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (parity) {
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        if (*parity == 1) t.c_cflag |= PARENB | PARODD;
        if (*parity == 2) t.c_cflag |= PARENB;
    }
    if (t.c_cflag & PARENB) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    // A read returns at once with what is queued.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    line.Baud = baud;
}

void SetLoaderLine(LineRecord& line, uint32_t baud) {
    termios& t = line.Terminal;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CS8;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    line.Baud = baud;
}

void SetRestoredFlowControl(LineRecord& line) {
    line.Terminal.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
#ifdef CRTSCTS
    line.Terminal.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
}

bool DevicePathOf(const char* port_name, char* path, uint32_t path_size) {
    const char* prefix = port_name[0] == '/' ? "" : "/dev/";
    const int length = std::snprintf(path, path_size, "%s%s", prefix, port_name);
    return port_name[0] != '\0' && length >= 0 && static_cast<uint32_t>(length) < path_size;
}

const uint32_t kErrorNameTooLong = ENAMETOOLONG;
const uint32_t kErrorInvalidArgument = EINVAL;
const uint32_t kErrorBusy = EBUSY;

}  // namespace kro::os
