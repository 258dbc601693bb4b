/*
 * Backs the tools' system calls with POSIX ones, an OutputFile keeping its descriptor in handle_.
 * The calls that can fail leave the reason in errno, so LastSystemError() has to be asked before
 * another call overwrites it. Create() must have succeeded before Write() or CutTo(), which use
 * handle_ as it stands.
 */
#include "common/system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kro::tools {

SystemError LastSystemError() { return static_cast<SystemError>(errno); }

std::string SystemErrorText(SystemError error) { return std::strerror(static_cast<int>(error)); }

std::string PortOpenError(SystemError error) {
    // A port held by another program: its TIOCEXCL refuses with EBUSY, its lock with EWOULDBLOCK.
    const int code = static_cast<int>(error);
    // ENXIO comes from a device node with no device behind it, ENOTDIR from a path that runs
    // through a plain file: both count as absent, like ENOENT.
    const char* what = code == ENOENT || code == ENOTDIR || code == ENXIO ? "no such port"
                       : code == EBUSY || code == EWOULDBLOCK             ? "in use by another program"
                                                                           : "the port does not open";
    return std::string(what) + " (" + SystemErrorText(error) + ")";
}

double MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345,600,000 ns give 12345.6.
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

bool MoveIntoPlace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void LetBrokenPipesFail() { signal(SIGPIPE, SIG_IGN); }

// Raising a priority takes a privilege most users lack, and lowering one
// a thread could not undo: the scheduler's fairness serves the relay.
void RaiseRelayPriority() {}
void LowerThreadPriority() {}

OutputFile::~OutputFile() {
    if (handle_ != -1) close(static_cast<int>(handle_));
}

bool OutputFile::Create(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

bool OutputFile::Write(const char* bytes, size_t size) {
    // write() may take fewer bytes than it was given: of 10 with 4 taken, the next round offers
    // the 6 that are left.
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(handle_), bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, and the caller would read a stale one.
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::CutTo(uint64_t size) {
    const int fd = static_cast<int>(handle_);
    // ftruncate() leaves the file offset alone: without the seek the next write would land beyond
    // the new end and leave a gap of zeros.
    return ftruncate(fd, static_cast<off_t>(size)) == 0 && lseek(fd, static_cast<off_t>(size), SEEK_SET) >= 0;
}

}  // namespace kro::tools
