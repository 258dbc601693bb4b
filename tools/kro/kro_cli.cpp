#include "kro/kro_cli.h"

#include <algorithm>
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
    "  find [--baud LIST]                   look for readers on COM1 to COM256 (no --port needed)\n"
    "  info                                 hardware and firmware versions\n"
    "  status get | set V | check V         the status byte (V: 0 to 255, or 0x00 to 0xFF)\n"
    "  uart get | set V | check V           the UART setting byte\n"
    "  idcode get | set A B | check A B     the two-byte ID code\n"
    "  read-id [--alt]                      ask the reader for the key's ID (--alt: second form)\n"
    "  listen [--count N] [--timeout S] [--raw]\n"
    "                                       print the IDs the reader sends, until N, S seconds or Ctrl-C\n"
    "  affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]\n"
    "                                       an affix string of the serial (or PS/2) output;\n"
    "                                       TEXT takes C escapes such as \\r and \\x1B\n"
    "  buzzer | save | reset-defaults       sound the buzzer, save the settings, restore the defaults\n"
    "  ps2 send HEX | ps2 receive           exchange a block on the PS/2 line (needs --ps2)\n"
    "  fw-update IMAGE                      update the firmware from the image file\n"
    "  config dump [FILE] | config apply FILE [--save] [--dry-run]\n"
    "                                       the reader's settings as a profile, and back\n"
    "  run FILE|- [--keep-going]            the commands of a file, one a line, in one session\n"
    "  help [COMMAND]                       this text, or a command's (also COMMAND --help)\n"
    "--ps2 opens a PS/2-mode session (no --port needed); --json prints one JSON object per result.\n"
    "Every option also takes the form --option=VALUE. --version prints kro's version.\n"
    "exit codes: 0 success, 1 the library reported failure, 4 PS/2 time-out, 2 usage error\n";

struct HelpRow {
    const char* name;
    const char* text;
};

const HelpRow kHelp[] = {
    {"find",
     "usage: kro find [--baud LIST]\n"
     "Opens \\\\.\\COM1 to \\\\.\\COM256 in turn; on each port that opens, asks for the hardware version at\n"
     "each baud rate of LIST (default 115200,57600,38400,19200,9600) and, on an answer, for the\n"
     "firmware version. Prints one line per reader: port, baud, hardware and firmware version.\n"
     "Exit 0 when a reader was found, 1 when none was.\n"},
    {"info", "usage: kro --port COMn info\nPrints the reader's hardware and firmware version texts.\n"},
    {"status", "usage: kro --port COMn status get | set V | check V\nReads, writes or compares the status byte (0 to 255, or 0x00 to 0xFF).\n"},
    {"uart", "usage: kro --port COMn uart get | set V | check V\nReads, writes or compares the UART setting byte.\n"},
    {"idcode", "usage: kro --port COMn idcode get | set A B | check A B\nReads, writes or compares the two-byte ID code.\n"},
    {"read-id", "usage: kro --port COMn read-id [--alt]\nAsks the reader for the ID of the key at it (--alt: the second form).\n"},
    {"listen",
     "usage: kro --port COMn listen [--count N] [--timeout S] [--raw]\n"
     "Prints the IDs the reader sends by itself until N IDs, S seconds or Ctrl-C. The bytes are split\n"
     "into IDs by the reader's serial PreAmble and PostAmble, read at the start; with both empty, or\n"
     "with --raw, each wait's bytes are one event, affixes included.\n"},
    {"affix",
     "usage: kro --port COMn affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]\n"
     "Reads or sets an affix string of the serial output (--ps2: of the PS/2 output).\n"
     "TEXT takes C escapes such as \\r and \\x1B; at most 255 bytes.\n"},
    {"buzzer", "usage: kro --port COMn buzzer\nSounds the reader's buzzer.\n"},
    {"save", "usage: kro --port COMn save\nMakes the reader save its settings.\n"},
    {"reset-defaults", "usage: kro --port COMn reset-defaults\nMakes the reader restore its default settings.\n"},
    {"ps2", "usage: kro --ps2 ps2 send HEX | ps2 receive\nExchanges a block with a reader on the PS/2 line.\n"},
    {"fw-update",
     "usage: kro --port COMn fw-update IMAGE\n"
     "Updates the reader's firmware from the image file. The bar on standard error shows how much\n"
     "of the image the library has read. The firmware version is read before and after. Ctrl-C is\n"
     "refused while the update runs; a second Ctrl-C within 2 s stops kro.\n"},
    {"config",
     "usage: kro --port COMn config dump [FILE]\n"
     "       kro --port COMn config apply FILE [--save] [--dry-run]\n"
     "dump writes every setting as a profile (JSON, \"format\": \"kro-profile/1\") to FILE or standard\n"
     "output: status, uart (0 to 255), idcode ([A, B]), affixes (pre, post, remove, pre_ps2, post_ps2,\n"
     "remove_ps2, each {\"text\": Latin-1 text, \"hex\": \"0D 0A\"}), hardware and firmware (not applied).\n"
     "apply checks the whole profile first (exit 2 naming the key), then writes each setting that\n"
     "differs and reads it back; it prints setting, before, after and verdict. --save makes the reader\n"
     "save its settings once every setting verified; --dry-run writes nothing.\n"},
    {"run",
     "usage: kro --port COMn run FILE|- [--keep-going]\n"
     "Runs the commands of FILE (or standard input), one a line without the session options, in one\n"
     "session. '#' starts a comment; quotes hold blanks. Stops at the first failure unless\n"
     "--keep-going; the exit code is that of the first failure.\n"},
    {"help", "usage: kro help [COMMAND]\nPrints the overview, or the help of one command.\n"},
};

// The options that take a value, for the --option=VALUE form.
const char* const kValueOptions[] = {"--port", "--baud", "--parity", "--count", "--timeout", "--hex"};

// --option=VALUE becomes --option VALUE, for the options that take a value.
Args SplitOptionValues(const Args& args) {
    Args out;
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        bool split = false;
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            for (const char* option : kValueOptions) split = split || arg.compare(0, equals, option) == 0;
        }
        if (split) {
            out.push_back(arg.substr(0, equals));
            out.push_back(arg.substr(equals + 1));
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

bool IsBaudRate(const std::string& baud) {
    return !baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos && baud.size() <= 9 &&
           baud != std::string(baud.size(), '0');
}

bool IsHelpFlag(const std::string& arg) { return arg == "--help" || arg == "-h"; }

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
        if (args[i] == "--raw") {
            out.raw = true;
            continue;
        }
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

bool ParseFind(const Args& args, Invocation& out, std::string& error) {
    out.bauds = {"115200", "57600", "38400", "19200", "9600"};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--baud") return Fail(error, "find: unknown argument '" + args[i] + "'");
        if (i + 1 == args.size() || args[i + 1].empty()) return Fail(error, "find: --baud needs a LIST such as 115200,9600");
        out.bauds.clear();
        const std::string& list = args[++i];
        for (size_t start = 0; start <= list.size();) {
            const size_t comma = std::min(list.find(',', start), list.size());
            const std::string baud = list.substr(start, comma - start);
            if (!IsBaudRate(baud)) return Fail(error, "find: '" + baud + "' is not a baud rate (a decimal number such as 115200)");
            out.bauds.push_back(baud);
            start = comma + 1;
        }
    }
    return true;
}

bool ParseConfig(const Args& args, Invocation& out, std::string& error) {
    if (args.empty() || (args[0] != "dump" && args[0] != "apply")) return Fail(error, "config needs dump [FILE] or apply FILE");
    const bool dump = args[0] == "dump";
    out.command = dump ? Command::kConfigDump : Command::kConfigApply;
    bool have_file = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!dump && arg == "--save") {
            out.save = true;
        } else if (!dump && arg == "--dry-run") {
            out.dry_run = true;
        } else if (arg.rfind("--", 0) == 0 || have_file || arg.empty()) {
            return Fail(error, "config " + args[0] + ": unknown argument '" + arg + "'");
        } else {
            out.file = arg;
            have_file = true;
        }
    }
    if (!dump && !have_file) return Fail(error, "config apply needs a profile FILE");
    if (out.save && out.dry_run) return Fail(error, "config apply: --save and --dry-run exclude each other");
    return true;
}

bool ParseRun(const Args& args, Invocation& out, std::string& error) {
    bool have_file = false;
    for (const std::string& arg : args) {
        if (arg == "--keep-going") {
            out.keep_going = true;
        } else if ((arg.rfind("--", 0) == 0 && arg != "-") || have_file || arg.empty()) {
            return Fail(error, "run: unknown argument '" + arg + "'");
        } else {
            out.file = arg;
            have_file = true;
        }
    }
    if (!have_file) return Fail(error, "run needs a FILE of commands, or - for standard input");
    return true;
}

struct CommandRow {
    const char* name;
    Command command;
    bool (*parse)(const Args&, Invocation&, std::string&);
};

bool ParseHelp(const Args& args, Invocation& out, std::string& error);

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
    {"find", Command::kFind, ParseFind},
    {"config", Command::kConfigDump, ParseConfig},
    {"run", Command::kRun, ParseRun},
    {"help", Command::kHelp, ParseHelp},
};

bool ParseHelp(const Args& args, Invocation& out, std::string& error) {
    if (args.size() > 1) return Fail(error, "help takes at most one COMMAND");
    if (args.empty()) return true;
    if (!CommandHelp(args[0])) return Fail(error, "unknown command '" + args[0] + "'");
    out.help_topic = args[0];
    return true;
}

// Commands that need no session of the command line's own.
bool NeedsSession(Command command) {
    return command != Command::kFind && command != Command::kHelp && command != Command::kVersion;
}

// The command at args[at] with its arguments.
bool ParseCommand(const Args& args, size_t at, Invocation& out, std::string& error) {
    if (at == args.size()) return Fail(error, "no command given");
    out.command_name = args[at];
    const Args rest(args.begin() + static_cast<long>(at) + 1, args.end());
    for (const CommandRow& row : kCommands) {
        if (out.command_name != row.name) continue;
        out.command = row.command;
        for (const std::string& arg : rest) {
            // Per-command help; the words of ps2 send and affix set are hex or escaped text, never these.
            if (IsHelpFlag(arg) && row.command != Command::kHelp) {
                out.command = Command::kHelp;
                out.help_topic = row.name;
                return true;
            }
        }
        return row.parse(rest, out, error);
    }
    return Fail(error, "unknown command '" + out.command_name + "'");
}

}  // namespace

bool ParseInvocation(const Args& raw_args, Invocation& out, std::string& error) {
    out = Invocation{};
    const Args args = SplitOptionValues(raw_args);
    size_t i = 0;
    bool baud_given = false;
    // Global options come before the command: after it, --ps2 belongs to affix.
    for (; i < args.size() && (args[i].rfind("--", 0) == 0 || args[i] == "-h"); ++i) {
        const std::string& option = args[i];
        if (IsHelpFlag(option)) {
            out.command = Command::kHelp;
            out.command_name = "help";
            return true;
        }
        if (option == "--version") {
            out.command = Command::kVersion;
            out.command_name = "version";
            return true;
        }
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
        baud_given = baud_given || target == &out.baud;
        *target = args[++i];
    }
    if (!IsBaudRate(out.baud)) {
        return Fail(error, "--baud '" + out.baud + "' is not a baud rate (a decimal number such as 115200)");
    }
    if (out.parity != "None" && out.parity != "Odd" && out.parity != "Even") {
        return Fail(error, "--parity '" + out.parity + "' is not None, Odd or Even");
    }
    if (!ParseCommand(args, i, out, error)) return false;
    if (out.command == Command::kFind && (!out.port.empty() || baud_given || out.ps2_session)) {
        return Fail(error, "find tries every port itself: give it no --port, --ps2 or --baud before it (find --baud LIST)");
    }
    if (NeedsSession(out.command) && out.port.empty() && !out.ps2_session) return Fail(error, "no port given (--port COMn)");
    return true;
}

bool SplitBatchLine(const std::string& line, Args& words, std::string& error) {
    words.clear();
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i == line.size() || line[i] == '#') return true;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            const char c = line[i++];
            if (c != '\'' && c != '"') {
                word += c;
                continue;
            }
            const size_t close = line.find(c, i);
            if (close == std::string::npos) return Fail(error, std::string("an open quote (") + c + ") runs to the end of the line");
            word.append(line, i, close - i);
            i = close + 1;
        }
        words.push_back(word);
    }
}

bool ParseBatchCommand(const Args& words, const Invocation& session, Invocation& out, std::string& error) {
    const Args args = SplitOptionValues(words);
    size_t i = 0;
    bool json = session.json;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--port" || args[i] == "--baud" || args[i] == "--parity" || args[i] == "--ps2") {
            return Fail(error, args[i] + " is a session option: give it to kro run");
        } else {
            return Fail(error, "unknown option '" + args[i] + "'");
        }
    }
    out = Invocation{};
    if (!ParseCommand(args, i, out, error)) return false;
    if (!NeedsSession(out.command) || out.command == Command::kRun) {
        return Fail(error, out.command_name + " cannot run inside a batch");
    }
    out.port = session.port;
    out.baud = session.baud;
    out.parity = session.parity;
    out.ps2_session = session.ps2_session;
    out.json = json;
    return true;
}

const char* Usage() { return kUsage; }

const char* CommandHelp(const std::string& name) {
    for (const HelpRow& row : kHelp) {
        if (name == row.name) return row.text;
    }
    return nullptr;
}

const char kVersionText[] = "kro " KRO_TOOLS_VERSION;

}  // namespace kro::cli
