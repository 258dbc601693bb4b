// The six affix strings: one implementation, a table row each.
#include "KROLib.h"
#include "commands/commands.h"
#include "commands/exchange.h"

namespace kro {

int ExchangeAffix(frames::Affix affix, int op, uint8_t* text, uint32_t* length) {
    if (length == nullptr) return KRO_FAIL;
    const frames::AffixRow& row = frames::AffixRowFor(affix);
    ReplyBuffer reply;
    if (op != kOpWrite) {
        if (text == nullptr) return KRO_FAIL;
        return AffixGetResult(Exchange(row.get_frame, reply), text, length);
    }

    const uint32_t sent_length = *length;
    {
        AffixFrame frame;
        // A string above 255 bytes, or a null text with L > 0, is refused
        // before anything is sent.
        if (!frame.Build(row.set_command, text, sent_length)) return KRO_FAIL;
        Send(frame.bytes(), frame.size());
    }
    return AffixSetResult(reply.Collect(), sent_length);
}

}  // namespace kro
