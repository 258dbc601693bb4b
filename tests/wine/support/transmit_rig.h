// On Windows FlushFileBuffers on a serial port returns once every byte
// written has gone out. Under Wine it discards what is still queued, and a
// pty drops the bytes a purge catches before the kernel has passed them to
// the far end, so a write followed at once by a purge can lose its tail.
// For tests that link the library's core: the library's WriteFile calls are
// counted and its flushes wait until the simulator has that many bytes,
// which gives the flush its Windows meaning on the rig.
#pragma once

#include <windows.h>

#include "os/win32_calls.h"
#include "reader_sim.h"

namespace kro::test {

class TransmitRig {
public:
    // Counts from now on, against sim's record (reset the two together).
    static void Attach(const ReaderSim& sim) {
        sim_ = &sim;
        written_ = 0;
    }
    static void ResetCount() { written_ = 0; }

    // Puts both calls in the platform table; tests that wrap the calls
    // themselves forward to them instead.
    static void Install(const ReaderSim& sim) {
        Attach(sim);
        os::Win32().WriteFile = WriteFile;
        os::Win32().FlushFileBuffers = FlushFileBuffers;
    }

    static BOOL WINAPI WriteFile(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
        const BOOL done = os::RealWin32().WriteFile(handle, bytes, size, written, overlapped);
        if (done || os::RealWin32().GetLastError() == ERROR_IO_PENDING) written_ += size;
        return done;
    }
    static BOOL WINAPI FlushFileBuffers(HANDLE handle) {
        if (sim_) sim_->WaitForBytes(written_, 2000);
        return os::RealWin32().FlushFileBuffers(handle);
    }

private:
    static inline const ReaderSim* sim_ = nullptr;
    static inline size_t written_ = 0;
};

}  // namespace kro::test
