// Every export of KROLib.dll: thin functions over the modules. The export
// names and ordinals are fixed by include/KROLib.def. Each export runs its
// body under the call lock (api/one_call.h): one call at a time. An export
// that needs a session tests for it first and returns KRO_FAIL without
// touching the reader or the caller's variables.
#include "KROLib.h"
#include "api/one_call.h"
#include "commands/commands.h"
#include "firmware/fw_update.h"
#include "ps2/ps2_exchange.h"
#include "service/service.h"
#include "session/session_state.h"

using namespace kro;

namespace {

// The body of an export that needs a session.
template <typename Body>
int InSession(Body body) {
    return Exclusive([&] { return SessionIsOpen() ? body() : KRO_FAIL; });
}

int Affix(frames::Affix affix, int op, uint8_t* text, uint32_t* length) {
    return InSession([&] { return ExchangeAffix(affix, op, text, length); });
}

}  // namespace

extern "C" int __stdcall OpenKROService(int mode, const char* port, const char* baud, const char* parity) {
    return Exclusive([&] { return OpenService(mode, port, baud, parity) ? KRO_OK : KRO_FAIL; });
}

extern "C" int __stdcall CloseKROService(void) {
    return Exclusive([] {
        CloseService();
        return KRO_OK;
    });
}

// KROHWVer, KROFWVer and KROResetDefault skip the session test, as they
// always have: without a session they find no port, so the versions fail
// for want of a reply and the reset goes nowhere.
extern "C" int __stdcall KROHWVer(uint8_t* text, uint32_t* length) {
    return Exclusive([&] { return ReadVersionText(frames::kHardwareVersion, text, length); });
}

extern "C" int __stdcall KROFWVer(uint8_t* text, uint32_t* length) {
    return Exclusive([&] { return ReadVersionText(frames::kFirmwareVersion, text, length); });
}

extern "C" void __stdcall KROResetDefault(void) {
    Exclusive([] {
        SendCommand(frames::kResetDefault);
        return KRO_OK;
    });
}

extern "C" int __stdcall KROStatus(int op, uint8_t* value) {
    return InSession([&] { return ExchangeByteSetting(op, value, frames::kStatusGet, frames::StatusSet); });
}

extern "C" int __stdcall KROUART(int op, uint8_t* value) {
    return InSession([&] { return ExchangeByteSetting(op, value, frames::kUartGet, frames::UartSet); });
}

extern "C" int __stdcall KROIDCode(int op, uint8_t* first, uint8_t* second) {
    return InSession([&] { return ExchangeIdCode(op, first, second); });
}

extern "C" int __stdcall KROSaveData(void) {
    return InSession([] {
        SendCommand(frames::kSaveData);
        return KRO_OK;
    });
}

extern "C" int __stdcall KROBuzzerOn(void) {
    return InSession([] {
        SendCommand(frames::kBuzzerOn);
        return KRO_OK;
    });
}

extern "C" int __stdcall KROGetID(uint8_t* id, uint32_t* length) {
    return InSession([&] { return CollectId(id, length); });
}

extern "C" int __stdcall KROReadID(int op, uint8_t* id, uint32_t* length) {
    return InSession([&] { return RequestId(op, id, length); });
}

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
    return InSession([&] {
        SessionState& session = Session();
        return ExchangeBlock(session.Ps2, session.ModuleHandle, op, data, length);
    });
}

extern "C" int __stdcall KROFWUpdate(const char* image_path) {
    return Exclusive([&] { return UpdateFirmware(image_path, nullptr, nullptr); });
}

// The progress callback runs under the lock: an export it calls is refused.
extern "C" int __stdcall KROFWUpdateEx(const char* image_path, KROFWProgress progress, void* context) {
    return Exclusive([&] { return UpdateFirmware(image_path, progress, context); });
}
