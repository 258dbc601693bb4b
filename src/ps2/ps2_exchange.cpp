/*
 * Runs one block exchange on the PS/2 line: ExchangeBlock claims the line, clears the capture,
 * installs the keyboard hook, and then sends or receives. Either direction writes its bytes
 * through Out32 and waits in a message loop until the hook sets CaptureDone or the time limit is
 * reached. The hook and the wait share the capture fields of Ps2LineState, so the port library
 * must be loaded first and one exchange must end before the next begins.
 */
#include "ps2/ps2_exchange.h"

#include <cstring>

#include "KROLib.h"
#include "os/platform.h"
#include "os/tick_limit.h"
#include "os/win32_calls.h"
#include "ps2/key_capture_hook.h"
#include "ps2/port_io.h"
#include "ps2/ps2_protocol.h"

namespace kro {
namespace {

void WritePort(const Ps2LineState& line, uint16_t value) {
    line.Out32(static_cast<short>(ps2::kDataPort), static_cast<short>(value));
}

void Pause(uint32_t ms) { os::Win32().Sleep(ms); }

// Pumps the calling thread's messages, one per pass, until the terminator
// has been recorded or limit_ms have passed since start_tick. The limit is
// tested first, so a terminator in the last pass counts as a time-out.
bool WaitForTerminator(const Ps2LineState& line, DWORD start_tick, uint32_t limit_ms) {
    for (;;) {
        MSG message;
        // Windows calls a WH_KEYBOARD hook as a thread takes key messages from its queue, so
        // without this pumping no answer typed to this thread would be recorded.
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (TickLimitReached(os::Win32().GetTickCount(), start_tick, limit_ms)) return false;
        // Pairs with the hook's release store: once the flag is seen, CaptureBuffer and
        // CaptureCount can be read.
        if (line.CaptureDone.load(std::memory_order_acquire) != 0) return true;
    }
}

int SendBlock(const Ps2LineState& line, const uint8_t* data, uint32_t length) {
    for (int i = 0; i < ps2::kPrefixWrites; ++i) {
        WritePort(line, ps2::kSendPrefix);
        Pause(ps2::kPrefixPauseMs);
    }
    WritePort(line, static_cast<uint16_t>(length & 0xFFFF));
    Pause(ps2::kCountPauseMs);
    for (uint32_t i = 0; i < length; ++i) {
        WritePort(line, data[i]);
        Pause(ps2::kDataPauseMs);
        DebugLine(ps2::OutputDataLine(static_cast<int32_t>(i), data[i]).data());
    }
    DebugLine(ps2::OutputCountLine(length).data());
    // The clock starts after the last byte, so the pauses of a long block do not use up the
    // reader's time to answer.
    const DWORD start_tick = os::Win32().GetTickCount();
    return WaitForTerminator(line, start_tick, ps2::kSendLimitMs) ? KRO_OK : KRO_TIMEOUT;
}

int ReceiveBlock(const Ps2LineState& line, uint8_t* data, uint32_t* length) {
    for (int i = 0; i < ps2::kPrefixWrites; ++i) {
        WritePort(line, ps2::kReceiveRequest);
        if (i + 1 < ps2::kPrefixWrites) Pause(ps2::kPrefixPauseMs);
    }
    const DWORD start_tick = os::Win32().GetTickCount();
    if (!WaitForTerminator(line, start_tick, ps2::kReceiveLimitMs)) return KRO_TIMEOUT;

    const ps2::ReceivedBlock block = ps2::JudgeReceivedBlock(line.CaptureBuffer, line.CaptureCount);
    if (!block.ends_with_terminator) return KRO_FAIL;
    DebugLine(ps2::HookCountLine(block.length).data());
    // When the block is not to be delivered, the result is still KRO_OK, with data and *length
    // left as they were.
    if (block.deliver) {
        std::memcpy(data, line.CaptureBuffer, static_cast<size_t>(block.length));
        *length = static_cast<uint32_t>(block.length);
    }
    return KRO_OK;
}

}  // namespace

int ExchangeBlock(Ps2LineState& line, LibraryModule module, int op, uint8_t* data, uint32_t* length) {
    if (line.Out32 == nullptr) return KRO_FAIL;
    if (data == nullptr || length == nullptr) return KRO_FAIL;
    // A call from a window procedure while this process's exchange waits
    // would share its hook and capture; it is refused untouched.
    if (!BeginExchange(line)) return KRO_FAIL;

    // Cleared before the hook goes in: a flag left from the last exchange would end this wait at
    // once.
    line.CaptureDone.store(0, std::memory_order_release);
    std::memset(line.CaptureBuffer, 0, sizeof line.CaptureBuffer);
    line.CaptureCount = 0;
    line.HookHandle = SetWindowsHookExA(WH_KEYBOARD, KeyCaptureHook, module, 0);

    const int result = op == KRO_OP_WRITE ? SendBlock(line, data, *length) : ReceiveBlock(line, data, length);
    // The hook goes first, while the line is still claimed; otherwise a new exchange could store
    // its own HookHandle and have it removed here.
    RemoveHook(line);
    EndExchange(line);
    return result;
}

// Both steps skip what is already null, so a repeated call does nothing; afterwards ExchangeBlock
// fails on the null Out32.
void ClosePs2Line(Ps2LineState& line) {
    ReleasePortLibrary(line);
    RemoveHook(line);
}

}  // namespace kro
