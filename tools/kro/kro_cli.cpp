/*
 * Turns the words of a command line, or of one line of a batch file, into an Invocation that names
 * a row of the command table and holds its checked arguments. Session options may stand before or
 * after the command, so each place is read into its own SessionOptions and the two are merged once
 * the command is known. ParseCommand is the shared middle: it finds the row, reads the options
 * that row declares and hands the remaining words to the row's parse function. Every parser
 * reports failure by returning false with the reason in error, and out may then be half filled.
 * The usage text and the per-command help come from the same table, so a new row shows up in both.
 */
#include "kro/kro_cli.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/affixes.h"
#include "common/option_set.h"
#include "common/parse_error.h"
#include "common/port_words.h"

namespace kro::cli {
namespace {

using tools::Fail;
using tools::IsOption;
using tools::OptionSet;

// "-h" is taken as a whole word only: as CLI11's short flag it would also
// take affix TEXT such as "-hello".
bool AsksForHelp(OptionSet& options, const Args& words) {
    // The exact word -h counts wherever it stands among the command's words, so "affix set pre -h"
    // gives help and sets nothing.
    return options.flag("--help") || std::find(words.begin(), words.end(), "-h") != words.end();
}

// The rate stays text, so this checks its form: digits alone, at most nine of them so that the
// number fits 32 bits, and not all zeros. "9600" passes; "", "000" and "9600x" do not.
bool IsBaudRate(const std::string& baud) {
    return !baud.empty() && baud.find_first_not_of("0123456789") == std::string::npos && baud.size() <= 9 &&
           baud != std::string(baud.size(), '0');
}

// The limit of 0xFF handed to ParseNumber is what keeps the narrowing to a byte from losing
// anything. The reason for a failure is prefixed with what, such as "status value".
bool ParseValue(const std::string& text, const char* what, uint8_t& out, std::string& error) {
    uint32_t value = 0;
    std::string why;
    if (!text::ParseNumber(text, 0xFF, value, why)) return Fail(error, std::string(what) + ": " + why);
    out = static_cast<uint8_t>(value);
    return true;
}

// get | set V... | check V..., with value_count values for set and check.
bool ParseSetting(const Args& args, size_t value_count, Invocation& out, std::string& error) {
    // The name comes from the row being parsed, which lets status, uart and idcode share this code
    // and still get messages of their own.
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
    // The action word counts too: "idcode set 1 2" is three words for a value_count of 2. This
    // check also keeps args[1 + i] in range in the loop below.
    if (args.size() != 1 + value_count) {
        return Fail(error, name + " " + args[0] + " needs " + std::to_string(value_count) + (value_count == 1 ? " value" : " values"));
    }
    for (size_t i = 0; i < value_count; ++i) {
        // value_count must not exceed what out.values can hold; the callers here pass 1 and 2. A
        // bad second value leaves the first one already stored, which is why out counts only after
        // a true result.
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
        // An option that was not given leaves the default of the Invocation in place, so the code
        // that runs the command can tell "no limit asked for" from a number.
        if (!options.given(name)) continue;
        const std::string& number = options.value(name);
        if (number.empty()) return Fail(error, std::string("listen: ") + name + " needs a number");
        // A reference picks the field, so one body serves both options; ParseNumber writes
        // straight into out.
        uint32_t& target = std::string(name) == "--count" ? out.count : out.timeout_s;
        std::string why;
        // ParseNumber is given just an upper limit, so zero needs its own test: --count 0 is
        // refused like --count 1000001.
        if (!text::ParseNumber(number, kMaxListen, target, why) || target == 0) {
            return Fail(error, std::string("listen: ") + name + " needs a number from 1 to " + std::to_string(kMaxListen));
        }
    }
    return true;
}

bool ParseAffix(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    // The order is part of the result: the index found here becomes the affix number below, so a
    // new or moved entry changes which string is read or set.
    static const char* const kWhich[] = {"pre", "post", "remove"};
    if (args.size() < 2) return Fail(error, "affix needs get or set, then pre, post or remove");
    if (args[0] == "get") {
        out.action = Action::kGet;
    } else if (args[0] == "set") {
        out.action = Action::kSet;
    } else {
        return Fail(error, "unknown affix action '" + args[0] + "' (get or set)");
    }
    // The size of the table stands for "not found", as no index can reach it.
    size_t which = std::size(kWhich);
    for (size_t i = 0; i < std::size(kWhich); ++i) {
        if (args[1] == kWhich[i]) which = i;
    }
    if (which == std::size(kWhich)) return Fail(error, "unknown affix '" + args[1] + "' (pre, post or remove)");

    const bool hex = options.given("--hex");
    if (out.action == Action::kGet) {
        // A get takes neither TEXT nor --hex, and both are refused instead of ignored, so that a
        // mistyped set is not mistaken for a successful read.
        if (args.size() > 2) return Fail(error, "affix get: unknown argument '" + args[2] + "'");
        if (hex) return Fail(error, "affix get: unknown argument '--hex'");
    } else {
        // Counts the sources of the string. "affix set pre --hex 0D" has two words and --hex,
        // which makes 1; "affix set pre x --hex 0D" makes 2 and is refused. Once it is 1 without
        // --hex, args[2] is sure to exist.
        const size_t strings = args.size() - 2 + (hex ? 1 : 0);
        if (strings == 0) return Fail(error, "affix set needs TEXT or --hex HEX");
        if (strings > 1) return Fail(error, "affix set takes one TEXT or --hex HEX");
        std::string why;
        if (hex) {
            // An empty HEX is refused, while an empty TEXT goes on to ParseEscaped like any other.
            if (options.value("--hex").empty()) return Fail(error, "affix set: --hex needs HEX");
            if (!text::ParseHex(options.value("--hex"), out.data, why)) return Fail(error, "affix set: bad hex: " + why);
        } else if (!text::ParseEscaped(args[2], out.data, why)) {
            return Fail(error, "affix set: bad TEXT: " + why);
        }
    }
    // The length is that of the decoded bytes, not of what was typed: \x0D counts as one. After a
    // get, data is still empty and passes.
    if (out.data.size() > tools::kMaxAffixLength) {
        return Fail(error, "affix set: the string is " + std::to_string(out.data.size()) + " bytes; the reader keeps at most " +
                               std::to_string(tools::kMaxAffixLength));
    }
    // The PS/2 strings have the same order as the serial ones, a fixed offset higher: remove is 2,
    // and with --ps2 it is 2 + kPs2AffixOffset. Here --ps2 is the command's own flag and does not
    // open a PS/2 session.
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
    // Reached both by a bare "ps2" and by an unknown first word; the size tests above keep args[0]
    // from being read when there is none.
    return Fail(error, "ps2 needs send HEX or receive");
}

bool ParseFwUpdate(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    // An empty name is treated like a missing one. The file itself is not touched here, so a wrong
    // path comes to light later, when the image is opened.
    if (args.size() != 1 || args[0].empty()) return Fail(error, "fw-update needs one IMAGE file");
    out.image_path = args[0];
    out.force = options.flag("--force");
    return true;
}

bool ParseFind(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    // Set before anything is read, so that without --baud the early return below leaves this list
    // as the result.
    out.bauds = {"115200", "57600", "38400", "19200", "9600"};
    if (!args.empty()) return Fail(error, "find: unknown argument '" + args[0] + "'");
    if (!options.given("--baud")) return true;
    const std::string& list = options.value("--baud");
    if (list.empty()) return Fail(error, "find: --baud needs a LIST such as 115200,9600");
    // LIST replaces the default rates; without this it would be added to them.
    out.bauds.clear();
    // The bound is <= so that an empty last item is still looked at: for "9600," start becomes 5,
    // equal to the size, and the empty rate is refused. For "9600" start becomes 5 with a size of
    // 4, and the loop ends.
    for (size_t start = 0; start <= list.size();) {
        // With no comma left, find gives npos, and min turns it into the end of the list. That
        // also keeps comma + 1 from wrapping round to 0.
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
    out.force = options.flag("--force");
    for (size_t i = 1; i < args.size(); ++i) {
        // One FILE is the limit, so any word after it is unknown, as is one that looks like an
        // option or is empty. Without the option test a mistyped flag would be taken as a file
        // name.
        if (i > 1 || IsOption(args[i]) || args[i].empty()) {
            return Fail(error, "config " + args[0] + ": unknown argument '" + args[i] + "'");
        }
        out.file = args[i];
    }
    // dump and apply share one table row and so one set of declared flags; what belongs to apply
    // has to be turned away here for dump.
    for (const char* flag : {"--save", "--dry-run", "--force"}) {
        if (dump && options.flag(flag)) return Fail(error, std::string("config dump: unknown argument '") + flag + "'");
    }
    // For dump an empty file is fine and means standard output; apply has nothing to read without
    // one.
    if (!dump && out.file.empty()) return Fail(error, "config apply needs a profile FILE");
    if (out.save && out.dry_run) return Fail(error, "config apply: --save and --dry-run exclude each other");
    return true;
}

bool ParseRun(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    out.keep_going = options.flag("--keep-going");
    for (size_t i = 0; i < args.size(); ++i) {
        // The same rule as for config's FILE: the first word is the file, and a second, empty or
        // option-like word is an error.
        if (i > 0 || IsOption(args[i]) || args[i].empty()) return Fail(error, "run: unknown argument '" + args[i] + "'");
        out.file = args[i];  // "-" for standard input
    }
    if (out.file.empty()) return Fail(error, "run needs a FILE of commands, or - for standard input");
    return true;
}

constexpr uint32_t kMaxSendWaitMs = 60000;

bool ParseSend(const Args& args, OptionSet& options, Invocation& out, std::string& error) {
    const char* const needs = "send needs the bytes to write, as HEX (such as 1B420000005D0D)";
    // Words are decoded one by one and joined, so 1B 42 00 as three words gives the same three
    // bytes as 1B4200 as one.
    for (const std::string& word : args) {
        text::Bytes bytes;
        std::string why;
        if (!text::ParseHex(word, bytes, why)) return Fail(error, "send: bad hex: " + why);
        out.data.insert(out.data.end(), bytes.begin(), bytes.end());
    }
    // Tested on the decoded bytes and not on the words, so words that hold no bytes count as
    // nothing to send.
    if (out.data.empty()) return Fail(error, needs);
    if (options.given("--wait")) {
        std::string why;
        // Zero is allowed here, unlike in listen: it means not waiting at all. Without --wait the
        // default in wait_ms stays.
        if (!text::ParseNumber(options.value("--wait"), kMaxSendWaitMs, out.wait_ms, why)) {
            return Fail(error, "send: --wait needs a number of milliseconds from 0 to " + std::to_string(kMaxSendWaitMs));
        }
    }
    return true;
}

// Declared ahead because the table names it, while its body needs FindCommand, which searches the
// table.
bool ParseHelp(const Args& args, OptionSet&, Invocation& out, std::string& error);

// The texts of find and ports that tell which ports they look at; on
// Windows kept as they have always stood.
#if defined(_WIN32)
#define KRO_FIND_OPENS "Opens \\\\.\\COM1 to \\\\.\\COM" KRO_NUMBER_TEXT(KRO_LAST_COM_PORT)
// Both variants must break off at "A port that another", since the ports row goes on with "program
// holds does not open". In the same way KRO_FIND_OPENS has to lead into "in turn".
#define KRO_PORTS_LISTS                                                                                  \
    "Lists every COM port (" KRO_PORTS_LOOKED_AT ") that opens, with its description where Windows gives one:\n" \
    "its device in the registry's device map and its name in the Device Manager. A port that another\n"
#else
#define KRO_FIND_OPENS "Opens " KRO_PORTS_LOOKED_AT
#define KRO_PORTS_LISTS                                                                               \
    "Lists every serial port (" KRO_PORTS_LOOKED_AT ") that opens, with\n" \
    "its USB maker, product, vendor:product and serial number where sysfs gives them. A port that another\n"
#endif

// Every command, in the order of the overview.
const CommandSpec kCommands[] = {
    {"find", "find [--baud LIST]", "look for readers on " KRO_PORTS_LOOKED_AT " (no --port needed)",
     "usage: kro find [--baud LIST]\n"
     KRO_FIND_OPENS " in turn; on each port that opens, asks for the hardware version at\n"
     "each baud rate of LIST (default 115200,57600,38400,19200,9600) and, on an answer, for the\n"
     "firmware version, several ports at a time. Prints one line per reader: port, baud, hardware\n"
     "and firmware version. Exit 0 when a reader was found; 5 when none was, naming the ports that\n"
     "opened and the bauds tried; 130 when Ctrl-C stopped it, naming the ports left untried.\n",
     "--baud", "", ParseFind, &CommandHost::Find, SessionUse::kNone},
    {"ports", "ports", "list the " KRO_PORT_KIND " ports that open, with their descriptions",
     "usage: kro ports\n"
     KRO_PORTS_LISTS
     "program holds does not open and is not listed. Exit 3 when no port opens.\n",
     "", "", ParseNone, &CommandHost::Ports, SessionUse::kNone},
    {"info", "info", "hardware and firmware versions",
     "usage: kro --port " KRO_PORT_ARG " info\nPrints the reader's hardware and firmware version texts.\n",
     "", "", ParseNone, &CommandHost::Info, SessionUse::kLibrary},
    {"status", "status get | set V | check V", "the status byte (V: 0 to 255, or 0x00 to 0xFF)",
     "usage: kro --port " KRO_PORT_ARG " status get | set V | check V\nReads, writes or compares the status byte (0 to 255, or 0x00 to 0xFF).\n",
     "", "", ParseByteSetting, &CommandHost::ByteSetting, SessionUse::kLibrary},
    {"uart", "uart get | set V | check V", "the UART setting byte",
     "usage: kro --port " KRO_PORT_ARG " uart get | set V | check V\nReads, writes or compares the UART setting byte.\n",
     "", "", ParseByteSetting, &CommandHost::ByteSetting, SessionUse::kLibrary},
    {"idcode", "idcode get | set A B | check A B", "the two-byte ID code",
     "usage: kro --port " KRO_PORT_ARG " idcode get | set A B | check A B\nReads, writes or compares the two-byte ID code.\n",
     "", "", ParseIdCode, &CommandHost::IdCode, SessionUse::kLibrary},
    {"read-id", "read-id [--alt]", "ask the reader for the key's ID (--alt: second form)",
     "usage: kro --port " KRO_PORT_ARG " read-id [--alt]\nAsks the reader for the ID of the key at it (--alt: the second form). With no ID back, kro\n"
     "asks for the firmware version: exit 1 when the reader answers (no key at it), 5 when it does not.\n",
     "", "--alt", ParseReadId, &CommandHost::ReadId, SessionUse::kLibrary},
    {"listen", "listen [--count N] [--timeout S] [--raw]", "print the IDs the reader sends, until N, S seconds or Ctrl-C",
     "usage: kro --port " KRO_PORT_ARG " listen [--count N] [--timeout S] [--raw]\n"
     "Prints the IDs the reader sends by itself until N IDs, S seconds or Ctrl-C. The bytes are split\n"
     "into IDs by the reader's serial PreAmble and PostAmble, read at the start; with both empty, or\n"
     "with --raw, each wait's bytes are one event, affixes included. Exit 1 when the time ran out\n"
     "before N IDs, or with no ID at all; 130 after Ctrl-C. A lost line is said once and waited out.\n",
     "--count --timeout", "--raw", ParseListen, &CommandHost::Listen, SessionUse::kLibrary},
    {"affix", "affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]",
     "an affix string of the serial (or PS/2) output;\nTEXT takes C escapes such as \\r and \\x1B",
     "usage: kro --port " KRO_PORT_ARG " affix get|set pre|post|remove [--ps2] [TEXT | --hex HEX]\n"
     "Reads or sets an affix string of the serial output (--ps2: of the PS/2 output).\n"
     "TEXT takes C escapes such as \\r and \\x1B; at most 255 bytes. -- ends the options, for a TEXT\n"
     "such as --hex: affix set pre -- --hex.\n",
     "--hex", "--ps2", ParseAffix, &CommandHost::Affix, SessionUse::kLibrary},
    {"buzzer", "buzzer", "sound the reader's buzzer", "usage: kro --port " KRO_PORT_ARG " buzzer\nSounds the reader's buzzer.\n",
     "", "", ParseNone, &CommandHost::OneWay, SessionUse::kLibrary},
    {"save", "save", "make the reader save its settings", "usage: kro --port " KRO_PORT_ARG " save\nMakes the reader save its settings.\n",
     "", "", ParseNone, &CommandHost::OneWay, SessionUse::kLibrary},
    {"reset-defaults", "reset-defaults", "make the reader restore its default settings",
     "usage: kro --port " KRO_PORT_ARG " reset-defaults\nMakes the reader restore its default settings.\n",
     "", "", ParseNone, &CommandHost::OneWay, SessionUse::kLibrary},
    {"ps2", "ps2 send HEX | ps2 receive", "exchange a block on the PS/2 line (needs --ps2)",
     "usage: kro --ps2 ps2 send HEX | ps2 receive\nExchanges a block with a reader on the PS/2 line.\n",
     "", "", ParsePs2, &CommandHost::Ps2, SessionUse::kLibrary},
    {"fw-update", "fw-update IMAGE [--force]", "update the firmware from the image file",
     "usage: kro --port " KRO_PORT_ARG " fw-update IMAGE [--force]\n"
     "Updates the reader's firmware from the image file. Before anything is sent, an empty image and\n"
     "one with a byte a text image cannot hold (anything but printable ASCII, tab, CR, LF and a final\n"
     "Ctrl-Z) are refused (exit 2, naming the offset), and so is a reader that does not answer the\n"
     "firmware version query (exit 1); --force sends anyway, as to a reader left in its loader.\n"
     "The bar on standard error shows how much of the image the library has read. The firmware\n"
     "version is read before and after. Ctrl-C is refused while the update runs; a second Ctrl-C\n"
     "within 2 s cuts it short. After a failed update, run the same update again.\n",
     "", "--force", ParseFwUpdate, &CommandHost::FwUpdate, SessionUse::kLibrary},
    {"config", "config dump [FILE] | config apply FILE [--save] [--dry-run] [--force]", "the reader's settings as a profile, and back",
     "usage: kro --port " KRO_PORT_ARG " config dump [FILE]\n"
     "       kro --port " KRO_PORT_ARG " config apply FILE [--save] [--dry-run] [--force]\n"
     "dump writes every setting as a profile (JSON, \"format\": \"kro-profile/1\") to FILE or standard\n"
     "output: status, uart (0 to 255), idcode ([A, B]), affixes (pre, post, remove, pre_ps2, post_ps2,\n"
     "remove_ps2, each {\"text\": Latin-1 text, \"hex\": \"0D 0A\"}), hardware and firmware (not applied).\n"
     "apply checks the whole profile first (exit 2 naming the key), then writes each setting that\n"
     "differs and reads it back; it prints setting, before, after and verdict. --save makes the reader\n"
     "save its settings once every setting verified; --dry-run writes nothing. A profile whose\n"
     "hardware is not the reader's is refused (exit 1) unless --force.\n",
     "", "--save --dry-run --force", ParseConfig, &CommandHost::Config, SessionUse::kLibrary},
    {"send", "send HEX... [--wait MS]", "write bytes to the reader as they are; show what came back",
     "usage: kro --port " KRO_PORT_ARG " send HEX... [--wait MS]\n"
     "Writes the bytes (hex pairs, such as 1B420000005D0D or \"1B 42 00\") to the port as they are,\n"
     "waits 200 ms (or MS), and prints what came back in hex and as text with C escapes, naming the\n"
     "command frame sent when kro knows it. kro opens the port itself, at --baud and --parity.\n"
     "Exit 5 when nothing came back.\n",
     "--wait", "", ParseSend, &CommandHost::Send, SessionUse::kPort},
    {"run", "run FILE|- [--keep-going]", "the commands of a file, one a line, in one session",
     "usage: kro --port " KRO_PORT_ARG " run FILE|- [--keep-going]\n"
     "Runs the commands of FILE (or standard input), one a line without the session options, in one\n"
     "session. '#' starts a comment; quotes hold blanks. Stops at the first failure unless\n"
     "--keep-going; the exit code is that of the first failure. At a console, run - runs each line\n"
     "as it is typed, after a prompt, and goes on after a failure; Ctrl-C ends it (exit 130).\n",
     "", "--keep-going", ParseRun, &CommandHost::Batch, SessionUse::kBatch},
    {"help", "help [COMMAND]", "this text, or a command's (also COMMAND --help)",
     "usage: kro help [COMMAND]\nPrints the overview, or the help of one command.\n",
     "", "", ParseHelp, &CommandHost::Help, SessionUse::kNone},
};

// An exact match, so shortened names are unknown commands. The pointer leads into the static table
// and stays good for as long as the program runs, which lets an Invocation keep it as its row.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& row : kCommands) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

bool ParseHelp(const Args& args, OptionSet&, Invocation& out, std::string& error) {
    if (args.size() > 1) return Fail(error, "help takes at most one COMMAND");
    if (args.empty()) return true;
    // The topic is checked while parsing, so "help foo" is a usage error and a topic that gets
    // through has a help text. With no word the topic stays empty and stands for the overview.
    if (!FindCommand(args[0])) return Fail(error, "unknown command '" + args[0] + "'");
    out.help_topic = args[0];
    return true;
}

// The help row, for -h, --help and --version before any command.
void AskForHelp(Invocation& out, const std::string& topic) {
    // The table must keep a row named "help": the callers go on to follow out.row without testing
    // it for null.
    out.row = FindCommand("help");
    out.command_name = "help";
    out.help_topic = topic;
}

// The session options, before the command or after it.
constexpr const char* kSessionValues[] = {"--port", "--baud", "--parity"};
constexpr const char* kSessionFlags[] = {"--ps2", "--json"};

// The session options given at one place of the command line.
struct SessionOptions {
    // Filled in the order of kSessionValues, whatever order was typed, and with at most one entry
    // per name.
    std::vector<std::pair<std::string, std::string>> values;  // name and value, as given
    bool ps2 = false, json = false;
};

// True when the blank-separated names hold name.
bool Holds(const char* names, const std::string& name) {
    // The blanks round both sides make this a match of whole names: "--ps" is not found in
    // "--ps2", though it is a part of it.
    return (" " + std::string(names) + " ").find(" " + name + " ") != std::string::npos;
}

// A session option that is also the command's own (affix's --ps2, find's
// --baud) is the command's after it.
bool IsSessionOption(const CommandSpec* row, const std::string& name) {
    // No row means the place before the command, where each of these names belongs to the session.
    // So "--baud 9600 find" gives a session rate, and "find --baud 9600" gives find its list.
    return !row || (!Holds(row->value_options, name) && !Holds(row->flags, name));
}

// Leaves out what the command has declared for itself, so that one name does not get two meanings
// in the same set. Names are joined with blanks, the form the table uses for its own lists.
void DeclareSessionOptions(OptionSet& options, const CommandSpec* row) {
    std::string values, flags;
    for (const char* name : kSessionValues) {
        if (IsSessionOption(row, name)) values += std::string(name) + " ";
    }
    for (const char* name : kSessionFlags) {
        if (IsSessionOption(row, name)) flags += std::string(name) + " ";
    }
    options.Declare(values, flags);
}

bool ReadSessionOptions(OptionSet& options, const CommandSpec* row, SessionOptions& out, std::string& error) {
    for (const char* name : kSessionValues) {
        // The ownership test has to come first: after find, --baud is present in the set but is
        // find's own and must not become the session's rate.
        if (!IsSessionOption(row, name) || !options.given(name)) continue;
        if (options.value(name).empty()) return Fail(error, std::string(name) + " needs a value");
        out.values.emplace_back(name, options.value(name));
    }
    // In "affix get pre --ps2" the flag is set but belongs to affix, so the session stays a serial
    // one.
    out.ps2 = IsSessionOption(row, "--ps2") && options.flag("--ps2");
    out.json = IsSessionOption(row, "--json") && options.flag("--json");
    return true;
}

// The command at args[0] with its arguments; the session options among them
// go to session.
bool ParseCommand(const Args& args, Invocation& out, SessionOptions& session, std::string& error) {
    if (args.empty()) return Fail(error, "no command given");
    out.command_name = args[0];
    out.row = FindCommand(out.command_name);
    if (!out.row) return Fail(error, "unknown command '" + out.command_name + "'");
    OptionSet options(false);
    // Each command gets --help here, so the rows need not list it.
    options.Declare(out.row->value_options, std::string(out.row->flags) + " --help");
    DeclareSessionOptions(options, out.row);
    Args words;
    if (!options.Read(Args(args.begin() + 1, args.end()), words, error)) return Fail(error, out.command_name + ": " + error);
    // Asked before the session options and the arguments are checked, so "status --help" works
    // with no port and no get, set or check.
    if (AsksForHelp(options, words)) {
        const bool json = options.flag("--json");
        // The topic text is made from the command's row before AskForHelp replaces that row with
        // the one of help.
        AskForHelp(out, out.row->name);
        // session is not filled on this path, and ParseInvocation returns early for help, so a
        // --json after the command has to be carried over here.
        out.json = json;
        return true;
    }
    // Comes before the command's own parser, so an empty --port is reported ahead of any wrong
    // argument. It also gives ParseBatchCommand the session options even when that parser then
    // fails.
    if (!ReadSessionOptions(options, out.row, session, error)) return false;
    return out.row->parse(words, options, out, error);
}


std::string BuildUsage() {
    std::string usage =
        "usage: kro --port " KRO_PORT_ARG " [--baud 115200] [--parity None|Odd|Even] [--ps2] [--json] COMMAND [ARGS]\n"
        "commands:\n";
    constexpr size_t kSummaryColumn = 39;
    for (const CommandSpec& row : kCommands) {
        std::string line = std::string("  ") + row.synopsis;
        // A synopsis that leaves room is padded to the column: "  ports" is 7 characters and gets
        // 32 blanks. One of 39 or more, such as listen's 42, stands alone and its summary starts
        // on the next line.
        line += line.size() < kSummaryColumn ? std::string(kSummaryColumn - line.size(), ' ') : "\n" + std::string(kSummaryColumn, ' ');
        // A line break inside a summary, as in affix's, is followed by the same indent so that the
        // text stays in its column.
        for (const char* c = row.summary; *c; ++c) line += *c == '\n' ? "\n" + std::string(kSummaryColumn, ' ') : std::string(1, *c);
        usage += line + "\n";
    }
    return usage +
           "--ps2 opens a PS/2-mode session (no --port needed); --json prints one JSON object per result.\n"
           "Every option also takes the form --option=VALUE. --version prints kro's version.\n"
           "exit codes: 0 success; 1 the reader refused or reports another value; 2 usage (a file that\n"
           "cannot be read or written included); 3 the port cannot be opened; 4 PS/2 time-out; 5 no reply\n"
           "from the reader; 130 stopped by Ctrl-C. With --json a failure's object carries the code.\n";
}

}  // namespace

bool ParseInvocation(const Args& args, Invocation& out, std::string& error) {
    // Starts from the defaults, so nothing from an earlier use of out can remain.
    out = Invocation{};
    OptionSet options(true);
    DeclareSessionOptions(options, nullptr);
    options.Declare("", "--version --help");
    Args rest;
    if (!options.Read(args, rest, error)) return false;
    // Help comes first, before a command is required and before session values are checked; given
    // together with --version, it wins.
    if (options.flag("--help") || (!rest.empty() && rest[0] == "-h")) {
        AskForHelp(out, "");
        return true;
    }
    if (options.flag("--version")) {
        // Version borrows the help row so that out.row is not null; the name and the flag set next
        // tell the two apart.
        AskForHelp(out, "");
        out.command_name = "version";
        out.version = true;
        return true;
    }
    // What still looks like an option at the front was not declared, and the command should stand
    // there. Without this test the message would speak of an unknown command.
    if (!rest.empty() && IsOption(rest[0])) return Fail(error, "unknown option '" + rest[0] + "'");
    SessionOptions before, after;
    if (!ReadSessionOptions(options, nullptr, before, error)) return false;
    if (!ParseCommand(rest, out, after, error)) return false;
    // True for the help command and also for --help after any other, as ParseCommand has switched
    // the row by then. Neither needs a port, so the checks below are skipped.
    if (out.row->run == &CommandHost::Help) return true;
    // Kept apart because out.baud holds a default rate, which cannot show whether the user gave
    // one.
    bool baud_given = false;
    for (const SessionOptions* place : {&before, &after}) {  // the later one holds
        for (const auto& [name, value] : place->values) {
            (name == "--port" ? out.port : name == "--baud" ? out.baud : out.parity) = value;
            baud_given = baud_given || name == "--baud";
        }
    }
    // Flags add up over the two places; there is no form that takes one back.
    out.ps2_session = before.ps2 || after.ps2;
    out.json = before.json || after.json;
    // Checked after the merge, so only the value that holds counts: "--baud x status get --baud
    // 9600" passes.
    if (!IsBaudRate(out.baud)) {
        return Fail(error, "--baud '" + out.baud + "' is not a baud rate (a decimal number such as 115200)");
    }
    if (out.parity != "None" && out.parity != "Odd" && out.parity != "Even") {
        return Fail(error, "--parity '" + out.parity + "' is not None, Odd or Even");
    }
    // An empty port passes this test; whether one is required depends on the command and is
    // settled below.
    if (!IsPortName(out.port, kPortNaming)) return Fail(error, "--port '" + out.port + "' is not a port name (such as " KRO_PORT_EXAMPLE ")");
    const SessionUse use = out.row->session;
    // "find --baud 9600" does not come here, as that rate went to find itself; "--baud 9600 find"
    // does, and gets the hint about where the option belongs.
    if (use == SessionUse::kNone && (!out.port.empty() || baud_given || out.ps2_session)) {
        return Fail(error, out.command_name + " tries every port itself: give it no --port, --ps2 or --baud" +
                               (out.row->run == &CommandHost::Find ? " before it (find --baud LIST)" : ""));
    }
    if (use == SessionUse::kPort && out.ps2_session) {
        return Fail(error, out.command_name + " writes to a serial port: give it --port " KRO_PORT_ARG ", not --ps2");
    }
    // --ps2 stands in for a port here. For a kPort command it was refused just above, so such a
    // command gets past this line only with a port.
    if (use != SessionUse::kNone && out.port.empty() && !out.ps2_session) return Fail(error, "no port given (--port " KRO_PORT_ARG ")");
    return true;
}

// Splits at blanks, tabs and carriage returns, the last so that a file with CR LF line ends leaves
// no CR on its final word. A false result can leave the words before the open quote in words.
bool SplitBatchLine(const std::string& line, Args& words, std::string& error) {
    words.clear();
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A # starts a comment only where a word would begin, so a#b stays one word. A blank line
        // or a lone comment gives true with no words, which the caller has to tell from a command.
        if (i == line.size() || line[i] == '#') return true;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            const char c = line[i++];
            // Quotes may open in the middle of a word and are dropped: a"b c"d becomes the one
            // word ab cd.
            if (c != '\'' && c != '"') {
                word += c;
                continue;
            }
            // Looks for the same kind of quote, so "it's" keeps its apostrophe. A backslash has no
            // meaning here and goes through as it is, which leaves escapes such as \r for affix's
            // TEXT parser.
            const size_t close = line.find(c, i);
            if (close == std::string::npos) return Fail(error, std::string("an open quote (") + c + ") runs to the end of the line");
            word.append(line, i, close - i);
            i = close + 1;
        }
        // Pushed even when empty, so '' gives an empty word; it is the way to write an empty
        // argument in a batch.
        words.push_back(word);
    }
}

// Parses one command of a batch against the session that run opened. session must be another
// object than out, because out is reset before session's fields are copied from it.
bool ParseBatchCommand(const Args& words, const Invocation& session, Invocation& out, std::string& error) {
    OptionSet options(true);
    DeclareSessionOptions(options, nullptr);
    Args rest;
    if (!options.Read(words, rest, error)) return false;
    if (!rest.empty() && IsOption(rest[0])) return Fail(error, "unknown option '" + rest[0] + "'");
    SessionOptions before, after;
    if (!ReadSessionOptions(options, nullptr, before, error)) return false;
    out = Invocation{};
    // The result is held back so that a misplaced session option is reported first; its message
    // takes the place of whatever ParseCommand put in error.
    const bool parsed = ParseCommand(rest, out, after, error);
    for (const SessionOptions* place : {&before, &after}) {
        // Names the first value option found, or else --ps2. --json is left out on purpose of the
        // test: it changes the output, not the connection, and may differ from line to line.
        const char* name = !place->values.empty() ? place->values.front().first.c_str() : place->ps2 ? "--ps2" : nullptr;
        if (name) return Fail(error, std::string(name) + " is a session option: give it to kro run");
    }
    if (!parsed) return false;
    // Lets through the commands that work on the open library session. That shuts out find, ports,
    // send and a nested run, and also "status --help", whose row is help's by now.
    if (out.row->session != SessionUse::kLibrary) return Fail(error, out.command_name + " cannot run inside a batch");
    // Copied without another check, so session has to be one that ParseInvocation accepted.
    out.port = session.port;
    out.baud = session.baud;
    out.parity = session.parity;
    out.ps2_session = session.ps2_session;
    // --json given to run holds for every line; given on a line, it holds for that command alone.
    out.json = session.json || before.json || after.json;
    return true;
}

const std::string& Usage() {
    // Built at the first call and kept, so the reference stays valid for callers; the language
    // makes this initialisation happen once even with several threads.
    static const std::string usage = BuildUsage();
    return usage;
}

const char* CommandHelp(const std::string& name) {
    const CommandSpec* row = FindCommand(name);
    // An unknown name, the empty topic of a plain "help" included, gives null, so callers must
    // test before printing.
    return row ? row->help : nullptr;
}

const char kVersionText[] = "kro " KRO_TOOLS_VERSION;

// A COM name is no path; any device name or path names a POSIX port.
bool IsPortName(const std::string& port, PortNaming naming) {
    // For COM naming a backslash, slash or colon is refused: COM3 passes, COM3: does not. An empty
    // name passes under either naming.
    return naming == PortNaming::kDevice || port.find_first_of("\\/:") == std::string::npos;
}

}  // namespace kro::cli
