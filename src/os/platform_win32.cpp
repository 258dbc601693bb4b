#include "os/platform.h"

namespace kro::os {
namespace {

const PlatformCalls kRealCalls = {
    ::CreateFileA,  ::CloseHandle, ::SetupComm,   ::SetCommTimeouts,     ::GetCommState,
    ::SetCommState, ::PurgeComm,   ::ClearCommError, ::WriteFile,        ::ReadFile,
    ::GetOverlappedResult, ::CancelIo, ::GetLastError, ::SetLastError, ::FlushFileBuffers, ::GetTickCount,
    ::Sleep,        ::OutputDebugStringA, ::GetFileType, ::GetFileSizeEx,
};

PlatformCalls g_calls = kRealCalls;

}  // namespace

PlatformCalls& Platform() { return g_calls; }
const PlatformCalls& RealPlatform() { return kRealCalls; }

}  // namespace kro::os

namespace kro {

void DebugLine(const char* text) { os::Platform().OutputDebugStringA(text); }

}  // namespace kro
