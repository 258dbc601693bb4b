// The tools' serial links over termios: a device opened non-blocking and
// raw (no echo, no line editing, no translation of line ends: a pty starts
// out cooked), held for this program alone (TIOCEXCL and an advisory lock,
// as Windows opens a COM port for one handle), waited on with poll().
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/posix_port.h"
#include "common/serial_link.h"
#include "os/posix_baud.h"

namespace kro::tools {

struct SerialLink::Port {
    int fd = -1;
};

namespace {

constexpr int kWriteLimitMs = 2000;

}  // namespace

std::string DevicePath(const std::string& name) { return name.find('/') == std::string::npos ? "/dev/" + name : name; }

// Raw 8-bit bytes, no flow control; with a baud also 8N1 and the parity (0 None, 1 Odd, 2 Even).
bool ApplyLine(int fd, uint32_t baud, uint8_t parity) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return false;
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag |= CLOCAL | CREAD;
#ifdef CRTSCTS
    line.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    // A read of nothing fails with EAGAIN (the descriptor is non-blocking),
    // so that a read of 0 bytes means the line hung up; with VMIN 0 it
    // would mean both.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (baud != 0) {
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
        line.c_cflag |= CS8;
        line.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        if (parity != 0) {
            line.c_cflag |= PARENB | (parity == 1 ? PARODD : 0);
            line.c_iflag |= INPCK;
        }
    }
    if (tcsetattr(fd, TCSANOW, &line) != 0) return false;
    return baud == 0 || os::ApplyBaud(fd, baud);
}

bool WriteWithin(int fd, const uint8_t* bytes, size_t size, uint32_t limit_ms) {
    const double give_up_ms = MonotonicMs() + limit_ms;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, bytes + done, size - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The driver's queue is full: wait for room, within what is left of the bound.
            const double left_ms = give_up_ms - MonotonicMs();
            pollfd room{fd, POLLOUT, 0};
            if (left_ms > 0 && poll(&room, 1, static_cast<int>(left_ms) + 1) >= 0 && (room.revents & (POLLHUP | POLLERR)) == 0) continue;
            errno = left_ms > 0 ? EIO : ETIMEDOUT;
            return false;
        }
        if (written == 0) errno = EIO;
        return false;
    }
    return true;
}

int OpenExclusive(const std::string& name) {
    const int fd = open(DevicePath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The lock keeps out the programs that take it too (another session of
    // ours, as root included); TIOCEXCL keeps out every other open but root's.
    termios probe{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &probe) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

SerialLink::SerialLink(std::string name, uint32_t baud, uint8_t parity)
    : name_(std::move(name)), baud_(baud), parity_(parity), port_(std::make_unique<Port>()) {}

SerialLink::~SerialLink() { Close(); }

bool SerialLink::is_open() const { return port_->fd >= 0; }

bool SerialLink::Open() {
    Close();
    const int fd = OpenExclusive(name_);
    if (fd < 0) {
        last_error_ = LastSystemError();
        return false;
    }
    port_->fd = fd;
    if (!ApplyLine(fd, baud_, parity_)) {
        last_error_ = LastSystemError();
        Close();
        return false;
    }
    // Bytes queued before the port was opened belong to no exchange of ours.
    tcflush(fd, TCIOFLUSH);
    return true;
}

void SerialLink::Close() {
    if (port_->fd < 0) return;
    close(port_->fd);  // lets go of the lock too
    port_->fd = -1;
}

void SerialLink::Rearm() {}  // a poll() waits on the device itself: nothing to start

bool SerialLink::Read(std::vector<uint8_t>& out, bool) {
    if (!is_open()) return false;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = read(port_->fd, chunk, sizeof chunk);
        if (got > 0) {
            out.insert(out.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of file: the line hung up (a pty whose other side closed, a
        // USB adapter pulled out); or a read error.
        last_error_ = got == 0 ? EIO : LastSystemError();
        Close();
        return false;
    }
    pollfd state{port_->fd, POLLIN, 0};
    if (poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (state.revents & POLLIN) == 0) {
        last_error_ = EIO;
        Close();
        return false;
    }
    return true;
}

bool SerialLink::NothingQueued() {
    int queued = 0;
    return !is_open() || ioctl(port_->fd, FIONREAD, &queued) != 0 || queued == 0;
}

bool SerialLink::Write(const uint8_t* bytes, size_t size) {
    if (!is_open()) return false;
    if (WriteWithin(port_->fd, bytes, size, kWriteLimitMs)) return true;
    last_error_ = LastSystemError();
    return false;
}

int WaitForBytes(SerialLink* const* links, int count, uint32_t limit_ms) {
    std::vector<pollfd> waits;
    std::vector<int> index_of;
    for (int i = 0; i < count; ++i) {
        if (!links[i]->is_open()) continue;
        waits.push_back(pollfd{links[i]->port_->fd, POLLIN, 0});
        index_of.push_back(i);
    }
    if (waits.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(limit_ms));
        return -1;
    }
    if (poll(waits.data(), waits.size(), static_cast<int>(limit_ms)) <= 0) return -1;
    for (size_t i = 0; i < waits.size(); ++i) {
        if (waits[i].revents != 0) return index_of[i];
    }
    return -1;
}

}  // namespace kro::tools
