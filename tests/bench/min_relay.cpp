// The floor kro-spy's latency is measured against: the least a relay
// between two COM ports can do under Wine. On each port an overlapped
// 1-byte read waits for the first byte; then what ClearCommError reports
// queued is read and all of it written to the other port.
// Usage: min_relay COMa COMb (runs until it is stopped)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED read{};
    unsigned char first = 0;
    unsigned char rest[8192];

    bool Open(const char* name) {
        handle = CreateFileA((std::string("\\\\.\\") + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        COMMTIMEOUTS timeouts{};
        SetCommTimeouts(handle, &timeouts);
        PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        StartRead();
        return true;
    }
    void StartRead() {
        read = OVERLAPPED{};
        read.hEvent = event;
        ResetEvent(event);
        DWORD got = 0;
        ReadFile(handle, &first, 1, &got, &read);
    }
};

// Waits for an overlapped operation on port to end; the count it moved.
DWORD Finish(HANDLE port, OVERLAPPED& op) {
    DWORD done = 0;
    GetOverlappedResult(port, &op, &done, TRUE);
    return done;
}

void Write(Port& to, const unsigned char* bytes, DWORD size) {
    OVERLAPPED op{};
    op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (!WriteFile(to.handle, bytes, size, &written, &op) && GetLastError() == ERROR_IO_PENDING) Finish(to.handle, op);
    CloseHandle(op.hEvent);
}

// The first byte has come on from: it and all that is queued go to to.
void Pass(Port& from, Port& to) {
    if (Finish(from.handle, from.read) == 1) {
        from.rest[0] = from.first;
        DWORD size = 1, errors = 0;
        COMSTAT status{};
        if (ClearCommError(from.handle, &errors, &status) && status.cbInQue > 0) {
            OVERLAPPED op{};
            op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            const DWORD want = status.cbInQue < sizeof from.rest - 1 ? status.cbInQue : sizeof from.rest - 1;
            DWORD got = 0;
            if (!ReadFile(from.handle, from.rest + 1, want, &got, &op) && GetLastError() == ERROR_IO_PENDING) got = Finish(from.handle, op);
            CloseHandle(op.hEvent);
            size += got;
        }
        Write(to, from.rest, size);
    }
    from.StartRead();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: min_relay COMa COMb\n");
        return 2;
    }
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    Port ports[2];
    for (int i = 0; i < 2; ++i) {
        if (!ports[i].Open(argv[1 + i])) {
            std::fprintf(stderr, "min_relay: cannot open %s (error %lu)\n", argv[1 + i], GetLastError());
            return 1;
        }
    }
    std::printf("relaying\n");
    std::fflush(stdout);
    for (;;) {
        const HANDLE events[2] = {ports[0].event, ports[1].event};
        const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE) - WAIT_OBJECT_0;
        if (which < 2) Pass(ports[which], ports[1 - which]);
    }
}
