#include "common/serial_link.h"

#include "common/windows_errors.h"

namespace kro::tools {
namespace {

constexpr DWORD kWriteLimitMs = 2000;

// Waits for an overlapped operation; cancels it when it takes too long.
bool Finish(HANDLE port, OVERLAPPED& op, DWORD limit_ms, DWORD& done) {
    if (WaitForSingleObject(op.hEvent, limit_ms) != WAIT_OBJECT_0) {
        CancelIo(port);
        GetOverlappedResult(port, &op, &done, TRUE);
        return false;
    }
    return GetOverlappedResult(port, &op, &done, FALSE) != 0;
}

}  // namespace

SerialLink::SerialLink(std::string name, uint32_t baud, uint8_t parity)
    : name_(std::move(name)), baud_(baud), parity_(parity),
      read_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      write_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SerialLink::~SerialLink() {
    Close();
    CloseHandle(read_event_);
    CloseHandle(write_event_);
}

bool SerialLink::Open() {
    Close();
    const std::string path = "\\\\.\\" + name_;
    port_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        last_error_ = GetLastError();
        return false;
    }
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port_, &line)) {  // not a serial line (or one already gone)
        last_error_ = GetLastError();
        Close();
        return false;
    }
    if (baud_ != 0) {
        line.BaudRate = baud_;
        line.ByteSize = 8;
        line.StopBits = ONESTOPBIT;
        line.Parity = parity_;
        line.fParity = parity_ != NOPARITY;
        if (!SetCommState(port_, &line)) {
            last_error_ = GetLastError();
            Close();
            return false;
        }
    }
    // All time-outs zero: a read waits for its first byte, however long.
    COMMTIMEOUTS timeouts{};
    SetCommTimeouts(port_, &timeouts);
    // Bytes queued before the port was opened belong to no exchange of ours.
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return StartRead();
}

void SerialLink::Close() {
    if (port_ == INVALID_HANDLE_VALUE) return;
    if (read_pending_) {
        DWORD done = 0;
        CancelIo(port_);
        GetOverlappedResult(port_, &read_, &done, TRUE);
        read_pending_ = false;
    }
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    ResetEvent(read_event_);  // a waiter now waits on its time-out alone
}

bool SerialLink::LineThere() {
    DCB line{};
    line.DCBlength = sizeof line;
    if (GetCommState(port_, &line)) return true;
    last_error_ = GetLastError();
    return false;
}

bool SerialLink::StartRead() {
    read_ = OVERLAPPED{};
    read_.hEvent = read_event_;
    ResetEvent(read_event_);
    DWORD got = 0;
    if (ReadFile(port_, &first_byte_, 1, &got, &read_) || GetLastError() == ERROR_IO_PENDING) {
        read_pending_ = true;  // done at once or later: the event is set either way
        return true;
    }
    last_error_ = GetLastError();
    Close();
    return false;
}

bool SerialLink::Read(std::vector<uint8_t>& out) {
    if (!is_open()) return false;
    if (!read_pending_ || WaitForSingleObject(read_event_, 0) != WAIT_OBJECT_0) {
        // A read under way is not ended when the line goes away: look now and then.
        const ULONGLONG now = GetTickCount64();
        if (now < next_check_ms_) return true;
        next_check_ms_ = now + kCheckEveryMs;
        if (LineThere()) return true;
        Close();
        return false;
    }
    DWORD got = 0;
    const bool ok = GetOverlappedResult(port_, &read_, &got, FALSE) != 0;
    read_pending_ = false;
    if (!ok || got == 0) {
        // A read ends with nothing only when the line is gone; a port whose
        // settings still read back is kept and read again.
        last_error_ = ok ? ERROR_HANDLE_EOF : GetLastError();
        if (!LineThere()) {
            Close();
            return false;
        }
        return StartRead();
    }
    out.push_back(first_byte_);
    // Whatever else is queued, taken at once.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port_, &errors, &status) && status.cbInQue > 0) {
        const size_t at = out.size();
        out.resize(at + status.cbInQue);
        OVERLAPPED rest{};
        rest.hEvent = write_event_;
        ResetEvent(write_event_);
        DWORD more = 0;
        if (!ReadFile(port_, out.data() + at, status.cbInQue, &more, &rest)) {
            if (GetLastError() != ERROR_IO_PENDING || !Finish(port_, rest, kWriteLimitMs, more)) more = 0;
        }
        out.resize(at + more);
    }
    StartRead();  // when it fails the port is closed, and the next Read says so
    return true;
}

bool SerialLink::NothingQueued() {
    DWORD errors = 0;
    COMSTAT status{};
    return !is_open() || !ClearCommError(port_, &errors, &status) || status.cbInQue == 0;
}

bool SerialLink::Write(const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size && is_open()) {
        OVERLAPPED op{};
        op.hEvent = write_event_;
        ResetEvent(write_event_);
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size - done);
        if (!WriteFile(port_, bytes + done, chunk, &written, &op)) {
            if (GetLastError() != ERROR_IO_PENDING || !Finish(port_, op, kWriteLimitMs, written)) {
                last_error_ = GetLastError();
                return false;
            }
        }
        if (written == 0) return false;
        done += written;
    }
    return done == size;
}

void LinkWatch::Lost() {
    if (lost_) return;
    lost_ = true;
    next_try_ = GetTickCount64() + kRetryMs;
    say_("lost the link on " + link_.name() + " (" + WindowsErrorText(link_.last_error()) + "); waiting for it to come back");
}

bool LinkWatch::Check() {
    if (link_.is_open()) return true;
    Lost();
    if (GetTickCount64() < next_try_) return false;
    next_try_ = GetTickCount64() + kRetryMs;
    if (!link_.Open()) return false;
    lost_ = false;
    say_("the link on " + link_.name() + " is back");
    return true;
}

}  // namespace kro::tools
