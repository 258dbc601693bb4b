// Runners of the reader's settings: the versions, the status and UART
// bytes, the ID code, and the frames with no answer.
#include <algorithm>
#include <string>

#include "kro/kro_host.h"

namespace kro::cli {
namespace {

using text::Hex2;

constexpr int kOpCompare = 0;  // any operation character but '<' and '=' compares

const char* ActionName(Action action) { return action == Action::kGet ? "get" : action == Action::kSet ? "set" : "check"; }

// An action that is neither get nor set becomes a comparison, matching the "check" of ActionName.
int OperationFor(Action action) { return action == Action::kGet ? KRO_OP_READ : action == Action::kSet ? KRO_OP_WRITE : kOpCompare; }

}  // namespace

// Takes the query as a pointer because the hardware and firmware calls share one signature. On
// failure version keeps what it held.
bool ReadVersion(int (__stdcall *query)(uint8_t*, uint32_t*), Bytes& version) {
    uint8_t text[kReplyBufferSize];
    uint32_t length = 0;
    if (query(text, &length) != KRO_OK) return false;
    // The length comes from the call, so it is capped at the buffer's size before it is used as an
    // end pointer.
    version.assign(text, text + std::min<size_t>(length, sizeof text));
    return true;
}

int KroCommands::Info(const Invocation&, const Printer& out) {
    Bytes hardware, firmware;
    // Both versions are required: if the first query fails, the second is not sent and neither is
    // printed.
    if (!ReadVersion(KROHWVer, hardware) || !ReadVersion(KROFWVer, firmware)) {
        return out.NoReply("the reader did not answer the version query");
    }
    Json json = out.Object(0);
    AddBytes(json, "hardware", hardware);
    AddBytes(json, "firmware", firmware);
    return out.Success("hardware: " + text::Escaped(hardware) + "\nfirmware: " + text::Escaped(firmware), json);
}

int KroCommands::ByteSetting(const Invocation& inv, const Printer& out) {
    const auto call = inv.command_name == "status" ? KROStatus : KROUART;
    const std::string& name = inv.command_name;
    // A get carries no values, so inv.values must not be indexed for it; the call puts the
    // reader's byte here.
    uint8_t value = inv.action == Action::kGet ? 0 : inv.values[0];
    // A failed set or check can mean silence or a differing value, so the setting is read once
    // more to tell them apart. If 5 was asked for and the read gives 4, the message names both; if
    // the read fails as well, it is reported as no reply. A failed get is not repeated.
    if (call(OperationFor(inv.action), &value) != KRO_OK) {
        uint8_t reported = 0;
        if (inv.action == Action::kGet || call(KRO_OP_READ, &reported) != KRO_OK) return out.NoReply(name + ": the reader did not answer");
        Json details;
        details["reported"] = reported;
        return out.Failure(kExitRefused, name + " " + ActionName(inv.action) + ": the reader reports " + Hex2(reported) + ", not " + Hex2(inv.values[0]),
                           details);
    }
    const std::string human = inv.action == Action::kSet ? name + " set to " + Hex2(value) : name + ": " + Hex2(value);
    Json json = out.Object(0);
    json["action"] = ActionName(inv.action);
    json["value"] = value;
    return out.Success(human, json);
}

int KroCommands::IdCode(const Invocation& inv, const Printer& out) {
    uint8_t first = inv.action == Action::kGet ? 0 : inv.values[0];
    uint8_t second = inv.action == Action::kGet ? 0 : inv.values[1];
    // Taken before the call, which gets pointers to both bytes and may change them; the refusal
    // message must name the pair that was asked for.
    const std::string pair = Hex2(first) + " " + Hex2(second);
    if (KROIDCode(OperationFor(inv.action), &first, &second) != KRO_OK) {
        uint8_t reported[2] = {};
        if (inv.action == Action::kGet || KROIDCode(KRO_OP_READ, &reported[0], &reported[1]) != KRO_OK) {
            return out.NoReply("idcode: the reader did not answer");
        }
        Json details;
        details["reported"] = Json::array({reported[0], reported[1]});
        return out.Failure(kExitRefused, std::string("idcode ") + ActionName(inv.action) + ": the reader reports " + Hex2(reported[0]) + " " +
                                             Hex2(reported[1]) + ", not " + pair,
                           details);
    }
    // Formatted anew, because after a get the bytes hold the reader's code and no longer the zeros
    // they started with.
    const std::string now = Hex2(first) + " " + Hex2(second);
    Json json = out.Object(0);
    json["action"] = ActionName(inv.action);
    json["first"] = first;
    json["second"] = second;
    return out.Success(inv.action == Action::kSet ? "idcode set to " + now : "idcode: " + now, json);
}

// These frames get no answer, so success means that the frame was sent, not that the reader acted
// on it.
int KroCommands::OneWay(const Invocation& inv, const Printer& out) {
    std::string what;
    int result = KRO_OK;
    // The last branch takes whatever name is neither "buzzer" nor "save" and restores the
    // defaults, so a new one-way command needs a branch of its own ahead of it.
    if (inv.command_name == "buzzer") {
        result = KROBuzzerOn();
        what = "buzzer: frame sent";
    } else if (inv.command_name == "save") {
        result = KROSaveData();
        what = "save: frame sent; the reader saves its settings";
    } else {
        KROResetDefault();
        what = "reset-defaults: frame sent; the reader restores its defaults";
    }
    if (result != KRO_OK) return out.Failure(kExitRefused, inv.command_name + ": the library refused (no session)");
    return out.Success(what, out.Object(0));
}

}  // namespace kro::cli
