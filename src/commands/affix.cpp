// The six affix-string exports: one implementation, a table row each.
#include "KROLib.h"
#include "commands/exchange.h"
#include "commands/frame_table.h"

namespace kro {
namespace {

int AffixString(frames::Affix affix, int op, uint8_t* text, uint32_t* length) {
    if (!SessionIsOpen() || length == nullptr) return 1;
    const frames::AffixRow& row = frames::AffixRowFor(affix);
    ReplyBuffer reply;
    if (op != kOpWrite) {
        if (text == nullptr) return 1;
        return AffixGetResult(Exchange(row.get_frame, reply), text, length);
    }

    const uint32_t sent_length = *length;
    {
        AffixFrame frame;
        // A string above 255 bytes, or a null text with L > 0, is refused
        // before anything is sent.
        if (!frame.Build(row.set_command, text, sent_length)) return 1;
        SendFrame(frame.bytes(), frame.size());
    }
    return AffixSetResult(reply.Collect(), sent_length);
}

}  // namespace
}  // namespace kro

using kro::frames::Affix;

extern "C" int __stdcall KROPreAmble(int op, uint8_t* text, uint32_t* length) {
    return kro::AffixString(Affix::PreAmble, op, text, length);
}
extern "C" int __stdcall KROPostAmble(int op, uint8_t* text, uint32_t* length) {
    return kro::AffixString(Affix::PostAmble, op, text, length);
}
extern "C" int __stdcall KRORemoveAmble(int op, uint8_t* text, uint32_t* length) {
    return kro::AffixString(Affix::RemoveAmble, op, text, length);
}
extern "C" int __stdcall KROPreAmblePS2(int op, uint8_t* text, uint32_t* length) {
    return kro::AffixString(Affix::PreAmblePS2, op, text, length);
}
extern "C" int __stdcall KROPostAmblePS2(int op, uint8_t* text, uint32_t* length) {
    return kro::AffixString(Affix::PostAmblePS2, op, text, length);
}
extern "C" int __stdcall KRORemoveAmblePS2(int op, uint8_t* text, uint32_t* length) {
    return kro::AffixString(Affix::RemoveAmblePS2, op, text, length);
}
