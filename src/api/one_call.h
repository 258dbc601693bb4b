// One export at a time, process-wide: every export runs its body under the
// session's call lock, so no call sees another call's reply or shares its
// overlapped records and byte counts. A second thread waits for the lock.
// A call on the thread that already holds it (a window procedure run by the
// PS/2 exchange's message pump, a firmware progress callback) is refused at
// once: it would otherwise wait for itself.
#pragma once

#include <windows.h>

#include "KROLib.h"
#include "os/platform.h"
#include "session/session_state.h"

namespace kro {

class OneCall {
public:
    OneCall() : lock_(Session().CallLock) {
        const DWORD self = GetCurrentThreadId();
        if (lock_.HolderThread.load(std::memory_order_relaxed) == self) return;  // only this thread writes self
        AcquireSRWLockExclusive(&lock_.Lock);
        lock_.HolderThread.store(self, std::memory_order_relaxed);
        entered_ = true;
    }
    ~OneCall() {
        if (!entered_) return;
        lock_.HolderThread.store(0, std::memory_order_relaxed);
        ReleaseSRWLockExclusive(&lock_.Lock);
    }
    OneCall(const OneCall&) = delete;
    OneCall& operator=(const OneCall&) = delete;

    // False for a call nested in this thread's own call: it must do nothing.
    bool Entered() const { return entered_; }

private:
    CallLockState& lock_;
    bool entered_ = false;
};

// Runs body under the lock; a nested call gets KRO_FAIL with ERROR_BUSY as
// its last error and nothing done.
template <typename Body>
int Exclusive(Body body) {
    OneCall call;
    if (!call.Entered()) {
        os::Platform().SetLastError(ERROR_BUSY);
        return KRO_FAIL;
    }
    return body();
}

}  // namespace kro
