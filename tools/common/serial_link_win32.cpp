// The tools' serial links over Win32: overlapped I/O, so that one thread
// waits on several ports' events at once. A link that goes away is noticed
// as its reads keep completing with nothing and its line settings can no
// longer be read.
#include <windows.h>

#include "common/serial_link.h"

namespace kro::tools {

struct SerialLink::Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE read_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // set when bytes came, or the link went away
    HANDLE write_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED read{};
    uint8_t first_byte = 0;  // the one-byte read that wakes the waiter
    bool read_pending = false;

    ~Port() {
        CloseHandle(read_event);
        CloseHandle(write_event);
    }
};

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

// Its line settings still read back: the port is there.
bool LineThere(HANDLE port, SystemError& error) {
    DCB line{};
    line.DCBlength = sizeof line;
    if (GetCommState(port, &line)) return true;
    error = GetLastError();
    return false;
}

// Starts the one-byte read that sets the read event; false when the port refuses it.
bool StartRead(SerialLink::Port& port, SystemError& error) {
    port.read = OVERLAPPED{};
    port.read.hEvent = port.read_event;  // ReadFile resets it as it starts
    DWORD got = 0;
    if (ReadFile(port.handle, &port.first_byte, 1, &got, &port.read) || GetLastError() == ERROR_IO_PENDING) {
        port.read_pending = true;  // done at once or later: the event is set either way
        return true;
    }
    error = GetLastError();
    return false;
}

}  // namespace

SerialLink::SerialLink(std::string name, uint32_t baud, uint8_t parity)
    : name_(std::move(name)), baud_(baud), parity_(parity), port_(std::make_unique<Port>()) {}

SerialLink::~SerialLink() { Close(); }

bool SerialLink::is_open() const { return port_->handle != INVALID_HANDLE_VALUE; }

bool SerialLink::Open() {
    Close();
    const std::string path = "\\\\.\\" + name_;
    const HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        last_error_ = GetLastError();
        return false;
    }
    port_->handle = handle;
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(handle, &line)) {  // not a serial line (or one already gone)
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
        if (!SetCommState(handle, &line)) {
            last_error_ = GetLastError();
            Close();
            return false;
        }
    }
    // All time-outs zero: a read waits for its first byte, however long.
    COMMTIMEOUTS timeouts{};
    SetCommTimeouts(handle, &timeouts);
    // Bytes queued before the port was opened belong to no exchange of ours.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (StartRead(*port_, last_error_)) return true;
    Close();
    return false;
}

void SerialLink::Close() {
    Port& port = *port_;
    if (port.handle == INVALID_HANDLE_VALUE) return;
    if (port.read_pending) {
        DWORD done = 0;
        CancelIo(port.handle);
        GetOverlappedResult(port.handle, &port.read, &done, TRUE);
        port.read_pending = false;
    }
    CloseHandle(port.handle);
    port.handle = INVALID_HANDLE_VALUE;
    ResetEvent(port.read_event);  // a waiter now waits on its time-out alone
}

void SerialLink::Rearm() {
    if (is_open() && !port_->read_pending && !StartRead(*port_, last_error_)) Close();
}

bool SerialLink::Read(std::vector<uint8_t>& out, bool rearm) {
    if (!is_open()) return false;
    Port& port = *port_;
    if (!port.read_pending || WaitForSingleObject(port.read_event, 0) != WAIT_OBJECT_0) {
        // A read under way is not ended when the line goes away: look now and then.
        const double now = MonotonicMs();
        if (now < next_check_ms_) return true;
        next_check_ms_ = now + kCheckEveryMs;
        if (LineThere(port.handle, last_error_)) return true;
        Close();
        return false;
    }
    DWORD got = 0;
    const bool ok = GetOverlappedResult(port.handle, &port.read, &got, FALSE) != 0;
    port.read_pending = false;
    if (!ok || got == 0) {
        // A read ends with nothing only when the line is gone; a port whose
        // settings still read back is kept and read again.
        last_error_ = ok ? ERROR_HANDLE_EOF : GetLastError();
        if (!LineThere(port.handle, last_error_) || !StartRead(port, last_error_)) {
            Close();
            return false;
        }
        return true;
    }
    out.push_back(port.first_byte);
    // Whatever else is queued, taken at once.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port.handle, &errors, &status) && status.cbInQue > 0) {
        const size_t at = out.size();
        out.resize(at + status.cbInQue);
        OVERLAPPED rest{};
        rest.hEvent = port.write_event;
        DWORD more = 0;
        if (!ReadFile(port.handle, out.data() + at, status.cbInQue, &more, &rest)) {
            if (GetLastError() != ERROR_IO_PENDING || !Finish(port.handle, rest, kWriteLimitMs, more)) more = 0;
        }
        out.resize(at + more);
    }
    if (rearm) Rearm();  // when it fails the port is closed, and the next Read says so
    return true;
}

bool SerialLink::NothingQueued() {
    DWORD errors = 0;
    COMSTAT status{};
    return !is_open() || !ClearCommError(port_->handle, &errors, &status) || status.cbInQue == 0;
}

bool SerialLink::Write(const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size && is_open()) {
        OVERLAPPED op{};
        op.hEvent = port_->write_event;  // WriteFile resets it as it starts
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size - done);
        if (!WriteFile(port_->handle, bytes + done, chunk, &written, &op)) {
            if (GetLastError() != ERROR_IO_PENDING || !Finish(port_->handle, op, kWriteLimitMs, written)) {
                last_error_ = GetLastError();
                return false;
            }
        }
        if (written == 0) return false;
        done += written;
    }
    return done == size;
}

int WaitForBytes(SerialLink* const* links, int count, uint32_t limit_ms) {
    HANDLE waits[MAXIMUM_WAIT_OBJECTS];
    int index_of[MAXIMUM_WAIT_OBJECTS];
    DWORD open = 0;
    for (int i = 0; i < count && open < MAXIMUM_WAIT_OBJECTS; ++i) {
        if (!links[i]->is_open()) continue;
        index_of[open] = i;
        waits[open++] = links[i]->port_->read_event;
    }
    if (open == 0) {
        Sleep(limit_ms);
        return -1;
    }
    const DWORD woken = WaitForMultipleObjects(open, waits, FALSE, limit_ms);
    return woken < WAIT_OBJECT_0 + open ? index_of[woken - WAIT_OBJECT_0] : -1;
}

}  // namespace kro::tools
