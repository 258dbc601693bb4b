#include "kro/kro_cli.h"

#include <algorithm>
#include <cstddef>

#include "common/affixes.h"
#include "common/option_set.h"
#include "common/parse_error.h"

namespace kro::cli {
namespace {

using tools::Fail;
using tools::IsOption;
using tools::OptionSet;

// "-h" is taken as a whole word only: as CLI11's short flag it would also
// take affix TEXT such as "-hello".
bool AsksForHelp(OptionSet& options, const Args& words) {
    return options.flag("--help") || std::find(words.begin(), words.end(), "-h") != words.end();
}

bool IsBaudRate(const std::string& baud) {
    return !baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos && baud.size() <= 9 &&
           baud != std::string(baud.size(), '0');
}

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

bool ParseNone(const Args& args, OptionSet&, Invocation& out, std::string& error) {
    if (!args.empty()) return Fail(error, out.command_name + " takes no arguments");
    return true;
}

bool ParseByteSetting(const Args& args, OptionSet&, Invocation& out, std::string& error) {
    return ParseSetting(args, 1, out, error);
}
bool ParseIdCode(const Args& args, OptionSet&, Invocation& out, std::string& error) { return ParseSetting(args, 2, out, error); }

bool ParseReadId(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    if (!args.empty()) return Fail(error, "read-id: unknown argument '" + args[0] + "'");
    out.alternate = options.flag("--alt");
    return true;
}

constexpr uint32_t kMaxListen = 1000000;  // IDs or seconds

bool ParseListen(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    if (!args.empty()) return Fail(error, "listen: unknown argument '" + args[0] + "'");
    out.raw = options.flag("--raw");
    for (const char* name : {"--count", "--timeout"}) {
        if (!options.given(name)) continue;
        const std::string& number = options.value(name);
        if (number.empty()) return Fail(error, std::string("listen: ") + name + " needs a number");
        uint32_t& target = std::string(name) == "--count" ? out.count : out.timeout_s;
        std::string why;
        if (!text::ParseNumber(number, kMaxListen, target, why) || target == 0) {
            return Fail(error, std::string("listen: ") + name + " needs a number from 1 to " + std::to_string(kMaxListen));
        }
    }
    return true;
}

bool ParseAffix(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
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

    const bool hex = options.given("--hex");
    if (out.action == Action::kGet) {
        if (args.size() > 2) return Fail(error, "affix get: unknown argument '" + args[2] + "'");
        if (hex) return Fail(error, "affix get: unknown argument '--hex'");
    } else {
        const size_t strings = args.size() - 2 + (hex ? 1 : 0);
        if (strings == 0) return Fail(error, "affix set needs TEXT or --hex HEX");
        if (strings > 1) return Fail(error, "affix set takes one TEXT or --hex HEX");
        std::string why;
        if (hex) {
            if (options.value("--hex").empty()) return Fail(error, "affix set: --hex needs HEX");
            if (!text::ParseHex(options.value("--hex"), out.data, why)) return Fail(error, "affix set: bad hex: " + why);
        } else if (!text::ParseEscaped(args[2], out.data, why)) {
            return Fail(error, "affix set: bad TEXT: " + why);
        }
    }
    if (out.data.size() > tools::kMaxAffixLength) {
        return Fail(error, "affix set: the string is " + std::to_string(out.data.size()) + " bytes; the reader keeps at most " +
                               std::to_string(tools::kMaxAffixLength));
    }
    out.affix = which + (options.flag("--ps2") ? tools::kPs2AffixOffset : 0);
    return true;
}

bool ParsePs2(const Args& args, OptionSet&, Invocation& out, std::string& error) {
    if (!args.empty() && args[0] == "send") {
        out.action = Action::kSend;
        if (args.size() != 2) return Fail(error, "ps2 send needs one HEX block");
        std::string why;
        if (!text::ParseHex(args[1], out.data, why)) return Fail(error, "ps2 send: bad hex: " + why);
        return true;
    }
    if (!args.empty() && args[0] == "receive") {
        out.action = Action::kReceive;
        if (args.size() != 1) return Fail(error, "ps2 receive takes no arguments");
        return true;
    }
    return Fail(error, "ps2 needs send HEX or receive");
}

bool ParseFwUpdate(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    if (args.size() != 1 || args[0].empty()) return Fail(error, "fw-update needs one IMAGE file");
    out.image_path = args[0];
    out.force = options.flag("--force");
    return true;
}

bool ParseFind(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    out.bauds = {"115200", "57600", "38400", "19200", "9600"};
    if (!args.empty()) return Fail(error, "find: unknown argument '" + args[0] + "'");
    if (!options.given("--baud")) return true;
    const std::string& list = options.value("--baud");
    if (list.empty()) return Fail(error, "find: --baud needs a LIST such as 115200,9600");
    out.bauds.clear();
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string baud = list.substr(start, comma - start);
        if (!IsBaudRate(baud)) return Fail(error, "find: '" + baud + "' is not a baud rate (a decimal number such as 115200)");
        out.bauds.push_back(baud);
        start = comma + 1;
    }
    return true;
}

bool ParseConfig(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    if (args.empty() || (args[0] != "dump" && args[0] != "apply")) return Fail(error, "config needs dump [FILE] or apply FILE");
    const bool dump = args[0] == "dump";
    out.action = dump ? Action::kDump : Action::kApply;
    out.save = options.flag("--save");
    out.dry_run = options.flag("--dry-run");
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1 || IsOption(args[i]) || args[i].empty()) {
            return Fail(error, "config " + args[0] + ": unknown argument '" + args[i] + "'");
        }
        out.file = args[i];
    }
    if (dump && (out.save || out.dry_run)) {
        return Fail(error, std::string("config dump: unknown argument '") + (out.save ? "--save" : "--dry-run") + "'");
    }
    if (!dump && out.file.empty()) return Fail(error, "config apply needs a profile FILE");
    if (out.save && out.dry_run) return Fail(error, "config apply: --save and --dry-run exclude each other");
    return true;
}

bool ParseRun(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    out.keep_going = options.flag("--keep-going");
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0 || IsOption(args[i]) || args[i].empty()) return Fail(error, "run: unknown argument '" + args[i] + "'");
        out.file = args[i];  // "-" for standard input
    }
    if (out.file.empty()) return Fail(error, "run needs a FILE of commands, or - for standard input");
    return true;
}

bool ParseHelp(const Args& args, OptionSet&, Invocation& out, std::string& error);

// Every command, in the order of the overview.
const CommandSpec kCommands[] = {
    {"find", "find [--baud LIST]", "look for readers on COM1 to COM256 (no --port needed)",
     "usage: kro find [--baud LIST]\n"
     "Opens \\\\.\\COM1 to \\\\.\\COM256 in turn; on each port that opens, asks for the hardware version at\n"
     "each baud rate of LIST (default 115200,57600,38400,19200,9600) and, on an answer, for the\n"
     "firmware version. Prints one line per reader: port, baud, hardware and firmware version.\n"
     "Exit 0 when a reader was found, 1 when none was.\n",
     "--baud", "", ParseFind, &CommandHost::Find, SessionUse::kNone},
    {"info", "info", "hardware and firmware versions",
     "usage: kro --port COMn info\nPrints the reader's hardware and firmware version texts.\n",
     "", "", ParseNone, &CommandHost::Info, SessionUse::kLibrary},
    {"status", "status get | set V | check V", "the status byte (V: 0 to 255, or 0x00 to 0xFF)",
     "usage: kro --port COMn status get | set V | check V\nReads, writes or compares the status byte (0 to 255, or 0x00 to 0xFF).\n",
     "", "", ParseByteSetting, &CommandHost::ByteSetting, SessionUse::kLibrary},
    {"uart", "uart get | set V | check V", "the UART setting byte",
     "usage: kro --port COMn uart get | set V | check V\nReads, writes or compares the UART setting byte.\n",
     "", "", ParseByteSetting, &CommandHost::ByteSetting, SessionUse::kLibrary},
    {"idcode", "idcode get | set A B | check A B", "the two-byte ID code",
     "usage: kro --port COMn idcode get | set A B | check A B\nReads, writes or compares the two-byte ID code.\n",
     "", "", ParseIdCode, &CommandHost::IdCode, SessionUse::kLibrary},
    {"read-id", "read-id [--alt]", "ask the reader for the key's ID (--alt: second form)",
     "usage: kro --port COMn read-id [--alt]\nAsks the reader for the ID of the key at it (--alt: the second form).\n",
     "", "--alt", ParseReadId, &CommandHost::ReadId, SessionUse::kLibrary},
    {"listen", "listen [--count N] [--timeout S] [--raw]", "print the IDs the reader sends, until N, S seconds or Ctrl-C",
     "usage: kro --port COMn listen [--count N] [--timeout S] [--raw]\n"
     "Prints the IDs the reader sends by itself until N IDs, S seconds or Ctrl-C. The bytes are split\n"
     "into IDs by the reader's serial PreAmble and PostAmble, read at the start; with both empty, or\n"
     "with --raw, each wait's bytes are one event, affixes included.\n",
     "--count --timeout", "--raw", ParseListen, &CommandHost::Listen, SessionUse::kLibrary},
    {"affix", "affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]",
     "an affix string of the serial (or PS/2) output;\nTEXT takes C escapes such as \\r and \\x1B",
     "usage: kro --port COMn affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]\n"
     "Reads or sets an affix string of the serial output (--ps2: of the PS/2 output).\n"
     "TEXT takes C escapes such as \\r and \\x1B; at most 255 bytes. -- ends the options, for a TEXT\n"
     "such as --hex: affix set pre -- --hex.\n",
     "--hex", "--ps2", ParseAffix, &CommandHost::Affix, SessionUse::kLibrary},
    {"buzzer", "buzzer", "sound the reader's buzzer", "usage: kro --port COMn buzzer\nSounds the reader's buzzer.\n",
     "", "", ParseNone, &CommandHost::OneWay, SessionUse::kLibrary},
    {"save", "save", "make the reader save its settings", "usage: kro --port COMn save\nMakes the reader save its settings.\n",
     "", "", ParseNone, &CommandHost::OneWay, SessionUse::kLibrary},
    {"reset-defaults", "reset-defaults", "make the reader restore its default settings",
     "usage: kro --port COMn reset-defaults\nMakes the reader restore its default settings.\n",
     "", "", ParseNone, &CommandHost::OneWay, SessionUse::kLibrary},
    {"ps2", "ps2 send HEX | ps2 receive", "exchange a block on the PS/2 line (needs --ps2)",
     "usage: kro --ps2 ps2 send HEX | ps2 receive\nExchanges a block with a reader on the PS/2 line.\n",
     "", "", ParsePs2, &CommandHost::Ps2, SessionUse::kLibrary},
    {"fw-update", "fw-update IMAGE [--force]", "update the firmware from the image file",
     "usage: kro --port COMn fw-update IMAGE [--force]\n"
     "Updates the reader's firmware from the image file. Before anything is sent, an empty image and\n"
     "one with a byte a text image cannot hold (anything but printable ASCII, tab, CR, LF and a final\n"
     "Ctrl-Z) are refused (exit 2, naming the offset), and so is a reader that does not answer the\n"
     "firmware version query (exit 1); --force sends anyway, as to a reader left in its loader.\n"
     "The bar on standard error shows how much of the image the library has read. The firmware\n"
     "version is read before and after. Ctrl-C is refused while the update runs; a second Ctrl-C\n"
     "within 2 s cuts it short. After a failed update, run the same update again.\n",
     "", "--force", ParseFwUpdate, &CommandHost::FwUpdate, SessionUse::kLibrary},
    {"config", "config dump [FILE] | config apply FILE [--save] [--dry-run]", "the reader's settings as a profile, and back",
     "usage: kro --port COMn config dump [FILE]\n"
     "       kro --port COMn config apply FILE [--save] [--dry-run]\n"
     "dump writes every setting as a profile (JSON, \"format\": \"kro-profile/1\") to FILE or standard\n"
     "output: status, uart (0 to 255), idcode ([A, B]), affixes (pre, post, remove, pre_ps2, post_ps2,\n"
     "remove_ps2, each {\"text\": Latin-1 text, \"hex\": \"0D 0A\"}), hardware and firmware (not applied).\n"
     "apply checks the whole profile first (exit 2 naming the key), then writes each setting that\n"
     "differs and reads it back; it prints setting, before, after and verdict. --save makes the reader\n"
     "save its settings once every setting verified; --dry-run writes nothing.\n",
     "", "--save --dry-run", ParseConfig, &CommandHost::Config, SessionUse::kLibrary},
    {"run", "run FILE|- [--keep-going]", "the commands of a file, one a line, in one session",
     "usage: kro --port COMn run FILE|- [--keep-going]\n"
     "Runs the commands of FILE (or standard input), one a line without the session options, in one\n"
     "session. '#' starts a comment; quotes hold blanks. Stops at the first failure unless\n"
     "--keep-going; the exit code is that of the first failure.\n",
     "", "--keep-going", ParseRun, &CommandHost::Batch, SessionUse::kBatch},
    {"help", "help [COMMAND]", "this text, or a command's (also COMMAND --help)",
     "usage: kro help [COMMAND]\nPrints the overview, or the help of one command.\n",
     "", "", ParseHelp, &CommandHost::Help, SessionUse::kNone},
};

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& spec : kCommands) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

bool ParseHelp(const Args& args, OptionSet&, Invocation& out, std::string& error) {
    if (args.size() > 1) return Fail(error, "help takes at most one COMMAND");
    if (args.empty()) return true;
    if (!FindCommand(args[0])) return Fail(error, "unknown command '" + args[0] + "'");
    out.help_topic = args[0];
    return true;
}

// The help row, for -h, --help and --version before any command.
void AskForHelp(Invocation& out, const std::string& topic) {
    out.spec = FindCommand("help");
    out.command_name = "help";
    out.help_topic = topic;
}

// The command at args[0] with its arguments.
bool ParseCommand(const Args& args, Invocation& out, std::string& error) {
    if (args.empty()) return Fail(error, "no command given");
    out.command_name = args[0];
    out.spec = FindCommand(out.command_name);
    if (!out.spec) return Fail(error, "unknown command '" + out.command_name + "'");
    OptionSet options(false);
    options.Declare(out.spec->value_options, std::string(out.spec->flags) + " --help");
    Args words;
    if (!options.Read(Args(args.begin() + 1, args.end()), words, error)) return Fail(error, out.command_name + ": " + error);
    if (AsksForHelp(options, words)) {
        AskForHelp(out, out.spec->name);
        return true;
    }
    return out.spec->parse(words, options, out, error);
}

// The session options, read up to the command.
const char kSessionValues[] = "--port --baud --parity";

std::string BuildUsage() {
    std::string usage =
        "usage: kro --port COMn [--baud 115200] [--parity None|Odd|Even] [--ps2] [--json] COMMAND [ARGS]\n"
        "commands:\n";
    constexpr size_t kSummaryColumn = 39;
    for (const CommandSpec& spec : kCommands) {
        std::string line = std::string("  ") + spec.synopsis;
        line += line.size() < kSummaryColumn ? std::string(kSummaryColumn - line.size(), ' ') : "\n" + std::string(kSummaryColumn, ' ');
        for (const char* c = spec.summary; *c; ++c) line += *c == '\n' ? "\n" + std::string(kSummaryColumn, ' ') : std::string(1, *c);
        usage += line + "\n";
    }
    return usage +
           "--ps2 opens a PS/2-mode session (no --port needed); --json prints one JSON object per result.\n"
           "Every option also takes the form --option=VALUE. --version prints kro's version.\n"
           "exit codes: 0 success, 1 the library reported failure, 4 PS/2 time-out, 2 usage error\n";
}

}  // namespace

bool ParseInvocation(const Args& args, Invocation& out, std::string& error) {
    out = Invocation{};
    OptionSet options(true);
    options.Declare(kSessionValues, "--ps2 --json --version --help");
    Args rest;
    if (!options.Read(args, rest, error)) return false;
    if (options.flag("--help") || (!rest.empty() && rest[0] == "-h")) {
        AskForHelp(out, "");
        return true;
    }
    if (options.flag("--version")) {
        AskForHelp(out, "");
        out.command_name = "version";
        out.version = true;
        return true;
    }
    if (!rest.empty() && IsOption(rest[0])) return Fail(error, "unknown option '" + rest[0] + "'");
    for (const char* name : {"--port", "--baud", "--parity"}) {
        if (options.given(name) && options.value(name).empty()) return Fail(error, std::string(name) + " needs a value");
    }
    out.port = options.value("--port");
    if (options.given("--baud")) out.baud = options.value("--baud");
    if (options.given("--parity")) out.parity = options.value("--parity");
    out.ps2_session = options.flag("--ps2");
    out.json = options.flag("--json");
    if (!IsBaudRate(out.baud)) {
        return Fail(error, "--baud '" + out.baud + "' is not a baud rate (a decimal number such as 115200)");
    }
    if (out.parity != "None" && out.parity != "Odd" && out.parity != "Even") {
        return Fail(error, "--parity '" + out.parity + "' is not None, Odd or Even");
    }
    if (!ParseCommand(rest, out, error)) return false;
    if (out.spec->run == &CommandHost::Find && (!out.port.empty() || options.given("--baud") || out.ps2_session)) {
        return Fail(error, "find tries every port itself: give it no --port, --ps2 or --baud before it (find --baud LIST)");
    }
    if (out.spec->session != SessionUse::kNone && out.port.empty() && !out.ps2_session) return Fail(error, "no port given (--port COMn)");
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
    OptionSet options(true);
    options.Declare(kSessionValues, "--ps2 --json");
    Args rest;
    if (!options.Read(words, rest, error)) return false;
    for (const char* name : {"--port", "--baud", "--parity", "--ps2"}) {
        if (options.given(name)) return Fail(error, std::string(name) + " is a session option: give it to kro run");
    }
    if (!rest.empty() && IsOption(rest[0])) return Fail(error, "unknown option '" + rest[0] + "'");
    out = Invocation{};
    if (!ParseCommand(rest, out, error)) return false;
    if (out.spec->session != SessionUse::kLibrary) return Fail(error, out.command_name + " cannot run inside a batch");
    out.port = session.port;
    out.baud = session.baud;
    out.parity = session.parity;
    out.ps2_session = session.ps2_session;
    out.json = session.json || options.flag("--json");
    return true;
}

const std::string& Usage() {
    static const std::string usage = BuildUsage();
    return usage;
}

const char* CommandHelp(const std::string& name) {
    const CommandSpec* spec = FindCommand(name);
    return spec ? spec->help : nullptr;
}

const char kVersionText[] = "kro " KRO_TOOLS_VERSION;

}  // namespace kro::cli
