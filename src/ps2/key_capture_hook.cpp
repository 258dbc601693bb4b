#include "ps2/key_capture_hook.h"

#include <atomic>

#include "ps2/ps2_protocol.h"
#include "session/session_state.h"

namespace kro {
namespace {

// Per process, like all of the library's data: in the other processes the
// hook is mapped into, it stays false.
std::atomic<bool> g_exchange_under_way{false};

constexpr LPARAM kKeyReleased = static_cast<LPARAM>(0x80000000u);

}  // namespace

bool BeginExchange() { return !g_exchange_under_way.exchange(true); }
void EndExchange() { g_exchange_under_way.store(false); }
bool ExchangeUnderWay() { return g_exchange_under_way.load(); }

LRESULT CALLBACK KeyCaptureHook(int code, WPARAM wParam, LPARAM lParam) {
    SessionState& session = Session();
    if (code < 0) return CallNextHookEx(session.HookHandle, code, wParam, lParam);
    if ((lParam & kKeyReleased) != 0) return 1;
    if (!ExchangeUnderWay()) return 1;

    const auto scan_code = static_cast<uint8_t>((lParam >> 16) & 0xFF);
    DebugLine(ps2::KeyDownLine(scan_code, static_cast<uint8_t>(wParam & 0xFF)).data());
    if (ps2::RecordKeyDown(session.CaptureBuffer, kCaptureSize, session.CaptureCount, scan_code)) {
        // Release: a wait on another thread that sees the flag also sees the
        // characters and the count stored before it.
        session.CaptureDone.store(1, std::memory_order_release);
    }
    return 1;
}

}  // namespace kro
