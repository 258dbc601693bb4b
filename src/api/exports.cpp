// Every export of KROLib.dll: thin functions over the modules. The export
// names and ordinals are fixed by include/KROLib.def. An export that needs a
// session tests for it first and returns KRO_FAIL without touching the
// reader or the caller's variables.
#include "KROLib.h"
#include "commands/commands.h"
#include "firmware/fw_update.h"
#include "ps2/ps2_exchange.h"
#include "service/service.h"
#include "session/session_state.h"

using namespace kro;

extern "C" int __stdcall OpenKROService(int mode, const char* port, const char* baud, const char* parity) {
    return OpenService(mode, port, baud, parity) ? KRO_OK : KRO_FAIL;
}

extern "C" int __stdcall CloseKROService(void) {
    CloseService();
    return KRO_OK;
}

// KROHWVer, KROFWVer and KROResetDefault skip the session test, as they
// always have: without a session they find no port, so the versions fail
// for want of a reply and the reset goes nowhere.
extern "C" int __stdcall KROHWVer(uint8_t* text, uint32_t* length) {
    return ReadVersionText(frames::kHardwareVersion, text, length);
}

extern "C" int __stdcall KROFWVer(uint8_t* text, uint32_t* length) {
    return ReadVersionText(frames::kFirmwareVersion, text, length);
}

extern "C" void __stdcall KROResetDefault(void) { SendCommand(frames::kResetDefault); }

extern "C" int __stdcall KROStatus(int op, uint8_t* value) {
    if (!SessionIsOpen()) return KRO_FAIL;
    return ExchangeByteSetting(op, value, frames::kStatusGet, frames::StatusSet);
}

extern "C" int __stdcall KROUART(int op, uint8_t* value) {
    if (!SessionIsOpen()) return KRO_FAIL;
    return ExchangeByteSetting(op, value, frames::kUartGet, frames::UartSet);
}

extern "C" int __stdcall KROIDCode(int op, uint8_t* first, uint8_t* second) {
    if (!SessionIsOpen()) return KRO_FAIL;
    return ExchangeIdCode(op, first, second);
}

extern "C" int __stdcall KROSaveData(void) {
    if (!SessionIsOpen()) return KRO_FAIL;
    SendCommand(frames::kSaveData);
    return KRO_OK;
}

extern "C" int __stdcall KROBuzzerOn(void) {
    if (!SessionIsOpen()) return KRO_FAIL;
    SendCommand(frames::kBuzzerOn);
    return KRO_OK;
}

extern "C" int __stdcall KROGetID(uint8_t* id, uint32_t* length) {
    if (!SessionIsOpen()) return KRO_FAIL;
    return CollectId(id, length);
}

extern "C" int __stdcall KROReadID(int op, uint8_t* id, uint32_t* length) {
    if (!SessionIsOpen()) return KRO_FAIL;
    return RequestId(op, id, length);
}

namespace {

int Affix(frames::Affix affix, int op, uint8_t* text, uint32_t* length) {
    if (!SessionIsOpen()) return KRO_FAIL;
    return ExchangeAffix(affix, op, text, length);
}

}  // namespace

extern "C" int __stdcall KROPreAmble(int op, uint8_t* text, uint32_t* length) {
    return Affix(frames::Affix::PreAmble, op, text, length);
}
extern "C" int __stdcall KROPostAmble(int op, uint8_t* text, uint32_t* length) {
    return Affix(frames::Affix::PostAmble, op, text, length);
}
extern "C" int __stdcall KRORemoveAmble(int op, uint8_t* text, uint32_t* length) {
    return Affix(frames::Affix::RemoveAmble, op, text, length);
}
extern "C" int __stdcall KROPreAmblePS2(int op, uint8_t* text, uint32_t* length) {
    return Affix(frames::Affix::PreAmblePS2, op, text, length);
}
extern "C" int __stdcall KROPostAmblePS2(int op, uint8_t* text, uint32_t* length) {
    return Affix(frames::Affix::PostAmblePS2, op, text, length);
}
extern "C" int __stdcall KRORemoveAmblePS2(int op, uint8_t* text, uint32_t* length) {
    return Affix(frames::Affix::RemoveAmblePS2, op, text, length);
}

extern "C" int __stdcall KROPS2Data(int op, uint8_t* data, uint32_t* length) {
    if (!SessionIsOpen()) return KRO_FAIL;
    SessionState& session = Session();
    return ExchangeBlock(session.Ps2, session.ModuleHandle, op, data, length);
}

extern "C" int __stdcall KROFWUpdate(const char* image_path) { return UpdateFirmware(image_path, nullptr, nullptr); }

extern "C" int __stdcall KROFWUpdateEx(const char* image_path, KROFWProgress progress, void* context) {
    return UpdateFirmware(image_path, progress, context);
}
