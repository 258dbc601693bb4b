// Version texts, the status / UART / ID-code settings and the one-way commands.
#include "KROLib.h"
#include "commands/exchange.h"
#include "commands/frame_table.h"

namespace kro {
namespace {

int VersionText(const CommandFrame& frame, uint8_t* text, uint32_t* length) {
    if (text == nullptr || length == nullptr) return 1;
    *length = 0;
    ReplyBuffer reply;
    return DeliverVersionText(Exchange(frame, reply), text, length);
}

int ByteSetting(int op, uint8_t* value, const CommandFrame& get_frame, CommandFrame (*set_frame)(uint8_t)) {
    if (!SessionIsOpen() || value == nullptr) return 1;
    ReplyBuffer reply;
    const CommandFrame frame = op == kOpWrite ? set_frame(*value) : get_frame;
    return ByteSettingResult(op, value, Exchange(frame, reply));
}

int OneWay(const CommandFrame& frame) {
    if (!SessionIsOpen()) return 1;
    Send(frame);
    return 0;
}

}  // namespace
}  // namespace kro

using namespace kro;

extern "C" int __stdcall KROHWVer(uint8_t* text, uint32_t* length) {
    return VersionText(frames::kHardwareVersion, text, length);
}

extern "C" int __stdcall KROFWVer(uint8_t* text, uint32_t* length) {
    return VersionText(frames::kFirmwareVersion, text, length);
}

extern "C" int __stdcall KROStatus(int op, uint8_t* value) {
    return ByteSetting(op, value, frames::kStatusGet, frames::StatusSet);
}

extern "C" int __stdcall KROUART(int op, uint8_t* value) {
    return ByteSetting(op, value, frames::kUartGet, frames::UartSet);
}

extern "C" int __stdcall KROIDCode(int op, uint8_t* first, uint8_t* second) {
    if (!SessionIsOpen() || first == nullptr || second == nullptr) return 1;
    ReplyBuffer reply;
    const CommandFrame frame = op == kOpWrite ? frames::IdCodeSet(*first, *second) : frames::kIdCodeGet;
    return IdCodeResult(op, first, second, Exchange(frame, reply));
}

extern "C" void __stdcall KROResetDefault(void) { Send(frames::kResetDefault); }

extern "C" int __stdcall KROSaveData(void) { return OneWay(frames::kSaveData); }

extern "C" int __stdcall KROBuzzerOn(void) { return OneWay(frames::kBuzzerOn); }
