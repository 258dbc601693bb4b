#include "ps2/key_capture_hook.h"

#include "os/platform.h"
#include "ps2/ps2_protocol.h"

namespace kro {
namespace {

constexpr LPARAM kKeyReleased = static_cast<LPARAM>(0x80000000u);
constexpr LRESULT kSwallowKey = 1;  // nonzero: the key goes no further

}  // namespace

bool BeginExchange(Ps2LineState& line) { return !line.ExchangeUnderWay.exchange(true); }
void EndExchange(Ps2LineState& line) { line.ExchangeUnderWay.store(false); }

void RemoveHook(Ps2LineState& line) {
    if (line.HookHandle != nullptr) UnhookWindowsHookEx(line.HookHandle);
    line.HookHandle = nullptr;
}

// A hook procedure is given no context: it finds the line in the record. In
// the other processes the hook is mapped into, no exchange is under way.
LRESULT CALLBACK KeyCaptureHook(int code, WPARAM wParam, LPARAM lParam) {
    Ps2LineState& line = Session().Ps2;
    if (code < 0) return CallNextHookEx(line.HookHandle, code, wParam, lParam);
    if ((lParam & kKeyReleased) != 0) return kSwallowKey;
    if (!line.ExchangeUnderWay.load()) return kSwallowKey;

    const auto scan_code = static_cast<uint8_t>((lParam >> 16) & 0xFF);
    DebugLine(ps2::KeyDownLine(scan_code, static_cast<uint8_t>(wParam & 0xFF)).data());
    if (ps2::RecordKeyDown(line.CaptureBuffer, kCaptureSize, line.CaptureCount, scan_code)) {
        // Release: a wait on another thread that sees the flag also sees the
        // characters and the count stored before it.
        line.CaptureDone.store(1, std::memory_order_release);
    }
    return kSwallowKey;
}

}  // namespace kro
