// Version texts, the status / UART / ID-code settings and the one-way commands.
#include "KROLib.h"
#include "commands/commands.h"
#include "commands/exchange.h"

namespace kro {

int ReadVersionText(const CommandFrame& frame, uint8_t* text, uint32_t* length) {
    // Tested before the exchange, so a null pointer sends nothing to the reader.
    if (text == nullptr || length == nullptr) return KRO_FAIL;
    *length = 0;
    ReplyBuffer reply;
    return DeliverVersionText(Exchange(frame, reply), text, length);
}

int ExchangeByteSetting(int op, uint8_t* value, const CommandFrame& get_frame, CommandFrame (*set_frame)(uint8_t)) {
    if (value == nullptr) return KRO_FAIL;
    ReplyBuffer reply;
    // Only a write puts the caller's byte into the frame; a read and a compare both send get_frame
    // and differ only in what ByteSettingResult does with the reply.
    const CommandFrame frame = op == kOpWrite ? set_frame(*value) : get_frame;
    return ByteSettingResult(op, value, Exchange(frame, reply));
}

int ExchangeIdCode(int op, uint8_t* first, uint8_t* second) {
    if (first == nullptr || second == nullptr) return KRO_FAIL;
    ReplyBuffer reply;
    const CommandFrame frame = op == kOpWrite ? frames::IdCodeSet(*first, *second) : frames::kIdCodeGet;
    return IdCodeResult(op, first, second, Exchange(frame, reply));
}

// Collects no reply, so KROSaveData, for one, returns KRO_OK whether or not the reader acted.
void SendCommand(const CommandFrame& frame) { Send(frame); }

}  // namespace kro
