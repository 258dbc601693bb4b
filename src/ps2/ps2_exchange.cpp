// KROPS2Data: one data block to or from a reader on the PS/2 keyboard line.
// Bytes go out through the port-access library's Out32 to port 0x60; the
// reader's answer comes back as keystrokes that KeyCaptureHook records while
// the calling thread pumps its messages.
#include <cstring>

#include "KROLib.h"
#include "os/platform.h"
#include "ps2/key_capture_hook.h"
#include "ps2/ps2_protocol.h"
#include "session/session_state.h"

namespace kro {
namespace {

void WritePort(uint16_t value) {
    Session().Out32(static_cast<short>(ps2::kDataPort), static_cast<short>(value));
}

void Pause(uint32_t ms) { os::Platform().Sleep(ms); }

// Pumps the calling thread's messages, one per pass, until the terminator
// has been recorded or limit_ms have passed since start_tick. The limit is
// tested first, so a terminator in the last pass counts as a time-out.
bool WaitForTerminator(DWORD start_tick, uint32_t limit_ms) {
    SessionState& session = Session();
    for (;;) {
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (ps2::LimitReached(os::Platform().GetTickCount(), start_tick, limit_ms)) return false;
        if (session.CaptureDone.load(std::memory_order_acquire) != 0) return true;
    }
}

int SendBlock(const uint8_t* data, uint32_t length) {
    for (int i = 0; i < ps2::kPrefixWrites; ++i) {
        WritePort(ps2::kSendPrefix);
        Pause(ps2::kPrefixPauseMs);
    }
    WritePort(static_cast<uint16_t>(length & 0xFFFF));
    Pause(ps2::kCountPauseMs);
    for (uint32_t i = 0; i < length; ++i) {
        WritePort(data[i]);
        Pause(ps2::kDataPauseMs);
        DebugLine(ps2::OutputDataLine(static_cast<int32_t>(i), data[i]).data());
    }
    DebugLine(ps2::OutputCountLine(length).data());
    const DWORD start_tick = os::Platform().GetTickCount();
    return WaitForTerminator(start_tick, ps2::kSendLimitMs) ? KRO_OK : KRO_TIMEOUT;
}

int ReceiveBlock(uint8_t* data, uint32_t* length) {
    for (int i = 0; i < ps2::kPrefixWrites; ++i) {
        WritePort(ps2::kReceiveRequest);
        if (i + 1 < ps2::kPrefixWrites) Pause(ps2::kPrefixPauseMs);
    }
    const DWORD start_tick = os::Platform().GetTickCount();
    if (!WaitForTerminator(start_tick, ps2::kReceiveLimitMs)) return KRO_TIMEOUT;

    SessionState& session = Session();
    const ps2::ReceivedBlock block = ps2::JudgeReceivedBlock(session.CaptureBuffer, session.CaptureCount);
    if (!block.ends_with_terminator) return KRO_FAIL;
    DebugLine(ps2::HookCountLine(block.length).data());
    if (block.deliver) {
        std::memcpy(data, session.CaptureBuffer, static_cast<size_t>(block.length));
        *length = static_cast<uint32_t>(block.length);
    }
    return KRO_OK;
}

void RemoveHook() {
    SessionState& session = Session();
    if (session.HookHandle != nullptr) UnhookWindowsHookEx(session.HookHandle);
    session.HookHandle = nullptr;
}

}  // namespace
}  // namespace kro

extern "C" int __stdcall KROPS2Data(int operation, uint8_t* data, uint32_t* length) {
    using namespace kro;
    SessionState& session = Session();
    if (!session.SessionOpen || session.Out32 == nullptr) return KRO_FAIL;
    if (data == nullptr || length == nullptr) return KRO_FAIL;
    // A call from a window procedure while this process's exchange waits
    // would share its hook and capture; it is refused untouched.
    if (!BeginExchange()) return KRO_FAIL;

    session.CaptureDone.store(0, std::memory_order_release);
    std::memset(session.CaptureBuffer, 0, sizeof session.CaptureBuffer);
    session.CaptureCount = 0;
    session.HookHandle = SetWindowsHookExA(WH_KEYBOARD, KeyCaptureHook, session.ModuleHandle, 0);

    const int result = operation == KRO_OP_WRITE ? SendBlock(data, *length) : ReceiveBlock(data, length);
    RemoveHook();
    EndExchange();
    return result;
}
