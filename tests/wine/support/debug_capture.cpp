/*
 * Records debugger output through a vectored exception handler that is registered for the lifetime
 * of a DebugCapture. The handler is static and has no object to write to, so the lines go to one
 * store for the whole process, guarded by one critical section; constructing another capture
 * clears it for all.
 */
#include "debug_capture.h"


namespace kro::test {
namespace {

CRITICAL_SECTION* Lock() {
    static CRITICAL_SECTION section;
    static bool ready = [] {
        // Runs once, on the first call, even if several threads arrive together.
        InitializeCriticalSection(&section);
        return true;
    }();
    (void)ready;
    return &section;
}

std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

DebugCapture::DebugCapture() : handle_(AddVectoredExceptionHandler(1, Handler)) { Clear(); }

DebugCapture::~DebugCapture() { RemoveVectoredExceptionHandler(handle_); }

LONG CALLBACK DebugCapture::Handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        // The reported length counts the terminating zero.
        std::string line(text, length > 0 ? length - 1 : 0);
        EnterCriticalSection(Lock());
        Store().push_back(std::move(line));
        LeaveCriticalSection(Lock());
    }
    // Returned for every exception, recorded or not, so other handlers and a debugger still get
    // it.
    return EXCEPTION_CONTINUE_SEARCH;
}

std::vector<std::string> DebugCapture::Lines() const {
    EnterCriticalSection(Lock());
    std::vector<std::string> copy = Store();
    LeaveCriticalSection(Lock());
    return copy;
}

void DebugCapture::Clear() {
    EnterCriticalSection(Lock());
    Store().clear();
    LeaveCriticalSection(Lock());
}

}  // namespace kro::test
