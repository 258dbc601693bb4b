#include "kro/kro_cli.h"

#include <cstddef>

#include "common/affixes.h"
#include "common/parse_error.h"

namespace kro::cli {
namespace {

using tools::Fail;

using Args = std::vector<std::string>;

const char kUsage[] =
    "usage: kro --port COMn [--baud 115200] [--parity None|Odd|Even] [--ps2] [--json] COMMAND [ARGS]\n"
    "commands:\n"
    "  info                                 hardware and firmware versions\n"
    "  status get | set V | check V         the status byte (V: 0 to 255, or 0x00 to 0xFF)\n"
    "  uart get | set V | check V           the UART setting byte\n"
    "  idcode get | set A B | check A B     the two-byte ID code\n"
    "  read-id [--alt]                      ask the reader for the key's ID (--alt: second form)\n"
    "  listen [--count N] [--timeout S]     print the IDs the reader sends, until N, S seconds or Ctrl-C\n"
    "  affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]\n"
    "                                       an affix string of the serial (or PS/2) output;\n"
    "                                       TEXT takes C escapes such as \\r and \\x1B\n"
    "  buzzer | save | reset-defaults       sound the buzzer, save the settings, restore the defaults\n"
    "  ps2 send HEX | ps2 receive           exchange a block on the PS/2 line (needs --ps2)\n"
    "  fw-update IMAGE                      update the firmware from the image file\n"
    "--ps2 opens a PS/2-mode session (no --port needed); --json prints one JSON object per result.\n"
    "exit codes: 0 success, 1 the library reported failure, 4 PS/2 time-out, 2 usage error\n";

bool ParseValue(const std::string& text, const char* what, uint8_t& out, std::string& error) {
    uint32_t value = 0;
    std::string why;
    if (!text::ParseNumber(text, 0xFF, value, why)) return Fail(error, std::string(what) + ": " + why);
    out = static_cast<uint8_t>(value);
    return true;
}

// get | set V... | check V..., with value_count values for set and check.
bool ParseSetting(const Args& args, size_t value_count, Invocation& out, std::string& error) {
    const std::string& name = out.command_name;
    const std::string forms = value_count == 1 ? "get, set V or check V" : "get, set A B or check A B";
    if (args.empty()) return Fail(error, name + " needs " + forms);
    if (args[0] == "get") {
        out.action = Action::kGet;
        if (args.size() != 1) return Fail(error, name + " get takes no value");
        return true;
    }
    if (args[0] == "set") {
        out.action = Action::kSet;
    } else if (args[0] == "check") {
        out.action = Action::kCheck;
    } else {
        return Fail(error, "unknown " + name + " action '" + args[0] + "' (" + forms + ")");
    }
    if (args.size() != 1 + value_count) {
        return Fail(error, name + " " + args[0] + " needs " + std::to_string(value_count) + (value_count == 1 ? " value" : " values"));
    }
    for (size_t i = 0; i < value_count; ++i) {
        if (!ParseValue(args[1 + i], (name + " value").c_str(), out.values[i], error)) return false;
    }
    return true;
}

bool ParseNone(const Args& args, Invocation& out, std::string& error) {
    if (!args.empty()) return Fail(error, out.command_name + " takes no arguments");
    return true;
}

bool ParseByteSetting(const Args& args, Invocation& out, std::string& error) { return ParseSetting(args, 1, out, error); }
bool ParseIdCode(const Args& args, Invocation& out, std::string& error) { return ParseSetting(args, 2, out, error); }

bool ParseReadId(const Args& args, Invocation& out, std::string& error) {
    for (const std::string& arg : args) {
        if (arg != "--alt") return Fail(error, "read-id: unknown argument '" + arg + "'");
        out.alternate = true;
    }
    return true;
}

constexpr uint32_t kMaxListen = 1000000;  // IDs or seconds

bool ParseListen(const Args& args, Invocation& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        uint32_t* target = args[i] == "--count" ? &out.count : args[i] == "--timeout" ? &out.timeout_s : nullptr;
        if (!target) return Fail(error, "listen: unknown argument '" + args[i] + "'");
        if (i + 1 == args.size()) return Fail(error, "listen: " + args[i] + " needs a number");
        std::string why;
        if (!text::ParseNumber(args[i + 1], kMaxListen, *target, why) || *target == 0) {
            return Fail(error, "listen: " + args[i] + " needs a number from 1 to " + std::to_string(kMaxListen));
        }
        ++i;
    }
    return true;
}

bool ParseAffix(const Args& args, Invocation& out, std::string& error) {
    static const char* const kWhich[] = {"pre", "post", "remove"};
    if (args.size() < 2) return Fail(error, "affix needs get or set, then pre, post or remove");
    if (args[0] == "get") {
        out.action = Action::kGet;
    } else if (args[0] == "set") {
        out.action = Action::kSet;
    } else {
        return Fail(error, "unknown affix action '" + args[0] + "' (get or set)");
    }
    size_t which = std::size(kWhich);
    for (size_t i = 0; i < std::size(kWhich); ++i) {
        if (args[1] == kWhich[i]) which = i;
    }
    if (which == std::size(kWhich)) return Fail(error, "unknown affix '" + args[1] + "' (pre, post or remove)");

    bool ps2 = false, have_data = false;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--ps2") {
            ps2 = true;
            continue;
        }
        if (out.action == Action::kGet) return Fail(error, "affix get: unknown argument '" + args[i] + "'");
        if (have_data) return Fail(error, "affix set takes one TEXT or --hex HEX");
        have_data = true;
        std::string why;
        if (args[i] == "--hex") {
            if (i + 1 == args.size()) return Fail(error, "affix set: --hex needs HEX");
            if (!text::ParseHex(args[++i], out.data, why)) return Fail(error, "affix set: bad hex: " + why);
        } else if (!text::ParseEscaped(args[i], out.data, why)) {
            return Fail(error, "affix set: bad TEXT: " + why);
        }
    }
    if (out.action == Action::kSet && !have_data) return Fail(error, "affix set needs TEXT or --hex HEX");
    if (out.data.size() > tools::kMaxAffixLength) {
        return Fail(error, "affix set: the string is " + std::to_string(out.data.size()) + " bytes; the reader keeps at most " +
                               std::to_string(tools::kMaxAffixLength));
    }
    out.affix = which + (ps2 ? tools::kPs2AffixOffset : 0);
    return true;
}

bool ParsePs2(const Args& args, Invocation& out, std::string& error) {
    if (!args.empty() && args[0] == "send") {
        out.command = Command::kPs2Send;
        if (args.size() != 2) return Fail(error, "ps2 send needs one HEX block");
        std::string why;
        if (!text::ParseHex(args[1], out.data, why)) return Fail(error, "ps2 send: bad hex: " + why);
        return true;
    }
    if (!args.empty() && args[0] == "receive") {
        out.command = Command::kPs2Receive;
        if (args.size() != 1) return Fail(error, "ps2 receive takes no arguments");
        return true;
    }
    return Fail(error, "ps2 needs send HEX or receive");
}

bool ParseFwUpdate(const Args& args, Invocation& out, std::string& error) {
    if (args.size() != 1 || args[0].empty()) return Fail(error, "fw-update needs one IMAGE file");
    out.image_path = args[0];
    return true;
}

struct CommandRow {
    const char* name;
    Command command;
    bool (*parse)(const Args&, Invocation&, std::string&);
};

constexpr CommandRow kCommands[] = {
    {"info", Command::kInfo, ParseNone},
    {"status", Command::kStatus, ParseByteSetting},
    {"uart", Command::kUart, ParseByteSetting},
    {"idcode", Command::kIdCode, ParseIdCode},
    {"read-id", Command::kReadId, ParseReadId},
    {"listen", Command::kListen, ParseListen},
    {"affix", Command::kAffix, ParseAffix},
    {"buzzer", Command::kBuzzer, ParseNone},
    {"save", Command::kSave, ParseNone},
    {"reset-defaults", Command::kResetDefaults, ParseNone},
    {"ps2", Command::kPs2Send, ParsePs2},
    {"fw-update", Command::kFwUpdate, ParseFwUpdate},
};

}  // namespace

bool ParseInvocation(const Args& args, Invocation& out, std::string& error) {
    out = Invocation{};
    size_t i = 0;
    // Global options come before the command: after it, --ps2 belongs to affix.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const std::string& option = args[i];
        if (option == "--ps2") {
            out.ps2_session = true;
            continue;
        }
        if (option == "--json") {
            out.json = true;
            continue;
        }
        std::string* target = option == "--port" ? &out.port : option == "--baud" ? &out.baud : option == "--parity" ? &out.parity : nullptr;
        if (!target) return Fail(error, "unknown option '" + option + "'");
        if (i + 1 == args.size() || args[i + 1].empty()) return Fail(error, option + " needs a value");
        *target = args[++i];
    }
    if (out.baud.find_first_not_of("0123456789") != std::string::npos || out.baud.size() > 9 || out.baud == std::string(out.baud.size(), '0')) {
        return Fail(error, "--baud '" + out.baud + "' is not a baud rate (a decimal number such as 115200)");
    }
    if (out.parity != "None" && out.parity != "Odd" && out.parity != "Even") {
        return Fail(error, "--parity '" + out.parity + "' is not None, Odd or Even");
    }
    if (i == args.size()) return Fail(error, "no command given");
    out.command_name = args[i];
    const Args rest(args.begin() + static_cast<long>(i) + 1, args.end());
    for (const CommandRow& row : kCommands) {
        if (out.command_name != row.name) continue;
        out.command = row.command;
        if (!row.parse(rest, out, error)) return false;
        if (out.port.empty() && !out.ps2_session) return Fail(error, "no port given (--port COMn)");
        return true;
    }
    return Fail(error, "unknown command '" + out.command_name + "'");
}

const char* Usage() { return kUsage; }

}  // namespace kro::cli
