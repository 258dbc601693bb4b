// Runner of the PS/2 line's exchange.
#include <optional>
#include <string>

#include "kro/kro_host.h"

namespace kro::cli {
namespace {

constexpr size_t kPs2BlockSize = 433;

}  // namespace

int KroCommands::Ps2(const Invocation& inv, const Printer& out) {
    const bool sending = inv.action == Action::kSend;
    // A receive hands over a zero-filled buffer of the full block size and a length of 0, which
    // the call fills in; a send passes its own data and size.
    Bytes block = sending ? inv.data : Bytes(kPs2BlockSize);
    uint32_t length = sending ? static_cast<uint32_t>(block.size()) : 0;
    std::optional<Ps2Focus> focus;
    if (inv.ps2_session) {  // a serial-mode session refuses the exchange at once
        focus.emplace();
        if (!focus->focused()) {
            // Just a warning: the exchange still goes ahead, and its result decides the outcome.
            std::fprintf(stderr, "kro: kro's window did not get the keyboard focus; the reader's answer may be missed\n");
        }
    }
    const int result = KROPS2Data(sending ? KRO_OP_WRITE : KRO_OP_READ, block.data(), &length);
    focus.reset();
    const char* verb = sending ? "ps2 send" : "ps2 receive";
    // Tested before the general failure, which would otherwise swallow the timeout and its own
    // exit code.
    if (result == KRO_TIMEOUT) return out.Failure(kExitPs2Timeout, std::string(verb) + ": no answer from the reader in time");
    if (result != KRO_OK) {
        return out.Failure(kExitRefused, std::string(verb) + ": the exchange failed (it needs a PS/2-mode session, --ps2)");
    }
    if (sending) return out.Success("ps2 send: " + std::to_string(block.size()) + " bytes sent; the reader answered", out.Object(0));
    // The cut must come before the block is printed or put into the JSON, or the unused zero bytes
    // of the buffer would show as data. A length of 0 still ends as a success, with empty data.
    block.resize(length);  // length stays 0 when the answer was not a whole block
    const std::string human = length ? "ps2 receive: " + std::to_string(length) + " characters: " + text::Escaped(block)
                                     : "ps2 receive: the reader's answer was not a whole block; nothing delivered";
    Json json = out.Object(0);
    AddBytes(json, "data", block);
    return out.Success(human, json);
}

}  // namespace kro::cli
