// Runner of the PS/2 line's exchange.
#include <optional>
#include <string>

#include "common/foreground.h"
#include "kro/kro_host.h"

namespace kro::cli {
namespace {

constexpr size_t kPs2BlockSize = 433;


// The reader answers a PS/2 exchange with keystrokes, which the library's
// keyboard hook records only while a window of this process has the focus;
// a console window belongs to another process. So for the exchange kro shows
// a small window of its own in the foreground, on the thread that calls
// KROPS2Data, which pumps that thread's messages. The window that had the
// foreground gets it back afterwards.
class ExchangeWindow {
public:
    ExchangeWindow() : previous_(GetForegroundWindow()) {
        WNDCLASSA window_class{};
        window_class.lpfnWndProc = DefWindowProcA;
        window_class.hInstance = GetModuleHandleA(nullptr);
        window_class.lpszClassName = "KroPs2Exchange";
        RegisterClassA(&window_class);
        hwnd_ = CreateWindowExA(0, window_class.lpszClassName, "kro: PS/2 exchange", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, 320, 80, nullptr, nullptr, window_class.hInstance, nullptr);
    }
    ~ExchangeWindow() {
        if (hwnd_ == nullptr) return;
        DestroyWindow(hwnd_);
        if (previous_ != nullptr) SetForegroundWindow(previous_);
    }
    ExchangeWindow(const ExchangeWindow&) = delete;
    ExchangeWindow& operator=(const ExchangeWindow&) = delete;

    bool BringToForeground() { return tools::BringToForeground(hwnd_); }

private:
    HWND previous_;
    HWND hwnd_ = nullptr;
};

}  // namespace

int KroCommands::Ps2(const Invocation& inv, const Printer& out) {
    const bool sending = inv.action == Action::kSend;
    Bytes block = sending ? inv.data : Bytes(kPs2BlockSize);
    uint32_t length = sending ? static_cast<uint32_t>(block.size()) : 0;
    std::optional<ExchangeWindow> window;
    if (inv.ps2_session) {  // a serial-mode session refuses the exchange at once
        window.emplace();
        if (!window->BringToForeground()) {
            std::fprintf(stderr, "kro: kro's window did not get the keyboard focus; the reader's answer may be missed\n");
        }
    }
    const int result = KROPS2Data(sending ? KRO_OP_WRITE : KRO_OP_READ, block.data(), &length);
    window.reset();
    const char* verb = sending ? "ps2 send" : "ps2 receive";
    if (result == KRO_TIMEOUT) return out.Failure(kExitPs2Timeout, std::string(verb) + ": no answer from the reader in time");
    if (result != KRO_OK) {
        return out.Failure(kExitRefused, std::string(verb) + ": the exchange failed (it needs a PS/2-mode session, --ps2)");
    }
    if (sending) return out.Success("ps2 send: " + std::to_string(block.size()) + " bytes sent; the reader answered", out.Object(0));
    block.resize(length);  // length stays 0 when the answer was not a whole block
    const std::string human = length ? "ps2 receive: " + std::to_string(length) + " characters: " + text::Escaped(block)
                                     : "ps2 receive: the reader's answer was not a whole block; nothing delivered";
    Json json = out.Object(0);
    AddBytes(json, "data", block);
    return out.Success(human, json);
}

}  // namespace kro::cli
