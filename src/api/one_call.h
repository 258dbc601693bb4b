// One export at a time, process-wide: every export runs its body under the
// session's call lock, so no call sees another call's reply or shares its
// overlapped records and byte counts. A second thread waits for the lock.
// A call on the thread that already holds it (a window procedure run by the
// PS/2 exchange's message pump, a firmware progress callback) is refused at
// once: it would otherwise wait for itself.
#pragma once

#include <cstdint>

#include "KROLib.h"
#include "os/platform.h"
#include "session/session_state.h"

namespace kro {

#if defined(_WIN32)
inline DWORD ThisThread() { return GetCurrentThreadId(); }
inline void Acquire(CallLockState& lock) { AcquireSRWLockExclusive(&lock.Lock); }
inline void Release(CallLockState& lock) { ReleaseSRWLockExclusive(&lock.Lock); }
#else
// A thread's own address: never 0, and no other living thread's.
inline uintptr_t ThisThread() {
    static thread_local const char marker = 0;
    return reinterpret_cast<uintptr_t>(&marker);
}
inline void Acquire(CallLockState& lock) { pthread_mutex_lock(&lock.Lock); }
inline void Release(CallLockState& lock) { pthread_mutex_unlock(&lock.Lock); }
#endif

class OneCall {
public:
    OneCall() : lock_(Session().CallLock) {
        const auto self = ThisThread();
        if (lock_.HolderThread.load(std::memory_order_relaxed) == self) return;  // only this thread writes self
        Acquire(lock_);
        lock_.HolderThread.store(self, std::memory_order_relaxed);
        entered_ = true;
    }
    ~OneCall() {
        if (!entered_) return;
        lock_.HolderThread.store(0, std::memory_order_relaxed);
        Release(lock_);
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
        os::Platform().SetLastError(os::kErrorBusy);
        return KRO_FAIL;
    }
    return body();
}

}  // namespace kro
