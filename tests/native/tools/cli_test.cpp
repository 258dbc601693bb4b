// The command lines of kro and kro-sim: what each accepts, and the one line
// each bad argument gets.
#include <gtest/gtest.h>

#include <sstream>

#include "kro-sim/sim_options.h"
#include "kro/kro_cli.h"

namespace kro::cli {
namespace {

// Cuts a command line at white space only, so quotes do not hold words together. An argument with
// a space in it, or a very long one, has to be given to the parser as a vector instead, as some
// tests below do.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    // Extraction skips runs of spaces and cannot yield an empty word, so the token '' stands in
    // for an empty argument. An empty line gives no words, which is how the "no command given"
    // case gets its empty argument list.
    for (std::string word; in >> word;) words.push_back(word == "''" ? "" : word);
    return words;
}

// One Invocation serves several parses in a row, so the checks also show that a parse does not
// keep values from the one before. The ASSERT form stops the test at a failed parse, before its
// fields are read, and prints the parser's own error.
TEST(KroCli, CommandsAndTheirArguments) {
    Invocation inv;
    std::string error;
    ASSERT_TRUE(ParseInvocation(Split("--port COM5 --baud 9600 --parity Even --json status set 0x41"), inv, error)) << error;
    EXPECT_EQ(inv.port, "COM5");
    EXPECT_EQ(inv.baud, "9600");
    EXPECT_EQ(inv.parity, "Even");
    EXPECT_TRUE(inv.json);
    EXPECT_EQ(inv.command_name, "status");
    EXPECT_EQ(inv.action, Action::kSet);
    // The value is stored as a number, not as text: 0x41 arrives as 65.
    EXPECT_EQ(inv.values[0], 0x41);

    // Decimal and 0x forms can be mixed in one command. The 18 has no prefix and so stays
    // eighteen; read as hex it would be 24.
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 idcode check 18 0xFF"), inv, error)) << error;
    EXPECT_EQ(inv.action, Action::kCheck);
    EXPECT_EQ(inv.values[0], 18);
    EXPECT_EQ(inv.values[1], 0xFF);

    // After the command, --ps2 picks the PS/2 output's string.
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 affix set post --ps2 \\r\\x1B"), inv, error)) << error;
    // Placed after affix, --ps2 belongs to that command and must leave the session on the serial
    // port.
    EXPECT_FALSE(inv.ps2_session);
    // The index joins the affix and its output: pre, post and remove count from 0, and --ps2 adds
    // 3. Here post is 1, and 1 + 3 gives 4; the remove case below has no --ps2 and stays at 2.
    EXPECT_EQ(inv.affix, 4u);
    // The C++ literal hands the parser the characters \r\x1B, and the parser decodes these escapes
    // into two bytes.
    EXPECT_EQ(inv.data, (text::Bytes{'\r', 0x1B}));
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 affix set remove --hex 0D0A"), inv, error)) << error;
    EXPECT_EQ(inv.affix, 2u);
    EXPECT_EQ(inv.data, (text::Bytes{0x0D, 0x0A}));
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 affix set pre ''"), inv, error)) << error;
    // An empty TEXT is a valid value, distinct from a missing one, which the error table below
    // refuses. As inv held 0D 0A from the parse before, this also shows that the data is replaced.
    EXPECT_TRUE(inv.data.empty());

    ASSERT_TRUE(ParseInvocation(Split("--port COM1 listen --count 2 --timeout 10"), inv, error)) << error;
    EXPECT_EQ(inv.count, 2u);
    EXPECT_EQ(inv.timeout_s, 10u);
    // The two look-alike words do different work: the option --ps2 picks the session, then the
    // plain word ps2 names the command.
    ASSERT_TRUE(ParseInvocation(Split("--ps2 ps2 send 01FF"), inv, error)) << error;  // no port in PS/2 mode
    EXPECT_EQ(inv.command_name, "ps2");
    EXPECT_EQ(inv.action, Action::kSend);
    EXPECT_EQ(inv.data, (text::Bytes{0x01, 0xFF}));
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 read-id --alt"), inv, error)) << error;
    EXPECT_TRUE(inv.alternate);
    // The flag may stand on either side of the image path. Each round has its own Invocation, so a
    // force set by the first line cannot make the second one pass.
    for (const char* line : {"--port COM1 fw-update --force image.hex", "--port COM1 fw-update image.hex --force"}) {
        Invocation update;
        ASSERT_TRUE(ParseInvocation(Split(line), update, error)) << error;
        EXPECT_EQ(update.image_path, "image.hex");
        EXPECT_TRUE(update.force) << line;
    }
    // A fresh Invocation again, so that force is false by default and not through a reset.
    Invocation plain;
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 fw-update image.hex"), plain, error)) << error;
    EXPECT_FALSE(plain.force);
}

TEST(KroCli, BadArgumentsAreNamed) {
    // Each row pairs a command line with the exact message it must get, so changing a message in
    // the parser means changing its row here. Some rows sit on an edge: 256 is one above the top
    // value of a byte, and a count of 0 is one below the lowest. Positions in hex text count from
    // 1, so the G in 0G is at position 2.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"", "no command given"},
        {"--port COM1", "no command given"},
        {"--port COM1 frobnicate", "unknown command 'frobnicate'"},
        {"info", "no port given (--port DEVICE)"},
        {"--port", "--port needs a value"},
        {"--colour red info", "unknown option '--colour'"},
        {"--port COM1 --baud fast info", "--baud 'fast' is not a baud rate (a decimal number such as 115200)"},
        {"--port COM1 --baud 0 info", "--baud '0' is not a baud rate (a decimal number such as 115200)"},
        {"--port COM1 --parity none info", "--parity 'none' is not None, Odd or Even"},
        {"--port COM1 info now", "info takes no arguments"},
        {"--port COM1 status", "status needs get, set V or check V"},
        {"--port COM1 status set", "status set needs 1 value"},
        {"--port COM1 status set 256", "status value: '256' is out of range (0 to 255)"},
        {"--port COM1 uart check x", "uart value: 'x' is not a number"},
        {"--port COM1 uart toggle", "unknown uart action 'toggle' (get, set V or check V)"},
        {"--port COM1 idcode set 1", "idcode set needs 2 values"},
        {"--port COM1 idcode get 1", "idcode get takes no value"},
        {"--port COM1 read-id --fast", "read-id: unknown argument '--fast'"},
        {"--port COM1 listen --count", "listen: --count needs a number"},
        {"--port COM1 listen --count 0", "listen: --count needs a number from 1 to 1000000"},
        {"--port COM1 listen --forever", "listen: unknown argument '--forever'"},
        {"--port COM1 affix get", "affix needs get or set, then pre, post or remove"},
        {"--port COM1 affix put pre", "unknown affix action 'put' (get or set)"},
        {"--port COM1 affix get middle", "unknown affix 'middle' (pre, post or remove)"},
        {"--port COM1 affix get pre text", "affix get: unknown argument 'text'"},
        {"--port COM1 affix set pre", "affix set needs TEXT or --hex HEX"},
        {"--port COM1 affix set pre a b", "affix set takes one TEXT or --hex HEX"},
        {"--port COM1 affix set pre --hex 0G", "affix set: bad hex: 'G' is not a hex digit (at position 2)"},
        {"--port COM1 affix set pre --hex", "affix set: --hex needs HEX"},
        {"--port COM1 affix set pre \\q", "affix set: bad TEXT: unknown escape \\q"},
        {"--port COM1 ps2", "ps2 needs send HEX or receive"},
        {"--port COM1 ps2 send", "ps2 send needs one HEX block"},
        {"--port COM1 ps2 send 123", "ps2 send: bad hex: a hex byte needs two digits (at the end)"},
        {"--port COM1 ps2 receive now", "ps2 receive takes no arguments"},
        {"--port COM1 fw-update", "fw-update needs one IMAGE file"},
        {"--port COM1 send", "send needs the bytes to write, as HEX (such as 1B420000005D0D)"},
        {"--port COM1 send 1B4", "send: bad hex: a hex byte needs two digits (at the end)"},
        {"--port COM1 send 1B --wait soon", "send: --wait needs a number of milliseconds from 0 to 60000"},
        {"--ps2 send 1B", "send writes to a serial port: give it --port DEVICE, not --ps2"},
        {"send 1B", "no port given (--port DEVICE)"},
        {"ports --port COM1", "ports tries every port itself: give it no --port, --ps2 or --baud"},
        {"--port COM1 config dump --force", "config dump: unknown argument '--force'"},
        {"--port COM1 info --baud", "--baud needs a value"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails, and the printed line
    // tells which row it was. The comparison is by content, since one side is a std::string.
    for (const auto& c : cases) {
        Invocation inv;
        std::string error;
        EXPECT_FALSE(ParseInvocation(Split(c.line), inv, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
    Invocation inv;
    std::string error;
    // The length of 256 is the first one past the limit of 255 that the message gives. The words
    // are passed directly because the long string is built in code.
    EXPECT_FALSE(ParseInvocation({"--port", "COM1", "affix", "set", "pre", std::string(256, 'x')}, inv, error));
    EXPECT_EQ(error, "affix set: the string is 256 bytes; the reader keeps at most 255");
}

// Windows names a port by its COM name, never a path; POSIX by its device.
TEST(KroCli, PortNamesByTheSystemsRule) {
    // Each name is paired with the result expected under both rules. The three names the COM rule
    // refuses hold a slash or a backslash. As ttyUSB0 passes it, the rule does not ask for the
    // prefix COM.
    const struct {
        const char* port;
        bool com_name, device;
    } cases[] = {
        {"COM3", true, true},
        {"C:\\windows", false, true},
        {"\\\\.\\COM3", false, true},
        {"/dev/ttyS0", false, true},
        {"ttyUSB0", true, true},
    };
    for (const auto& c : cases) {
        // The rule is passed as an argument, so both are tested whatever system the test is built
        // for.
        EXPECT_EQ(IsPortName(c.port, PortNaming::kComName), c.com_name) << c.port;
        EXPECT_EQ(IsPortName(c.port, PortNaming::kDevice), c.device) << c.port;
    }
    Invocation inv;
    std::string error;
    // With no rule given, the parser uses the build's own, kPortNaming. Comparing the result with
    // that constant keeps the check right on both systems: the device path must parse where ports
    // are devices and be refused where they are COM names.
    EXPECT_EQ(ParseInvocation({"info", "--port", "/dev/ttyS0"}, inv, error), kPortNaming == PortNaming::kDevice) << error;
}

TEST(KroCli, NewCommandsOptionValuesAndHelp) {
    Invocation inv;
    std::string error;
    // --option=VALUE, for the global options and a command's own.
    ASSERT_TRUE(ParseInvocation(Split("--port=COM11 --baud=9600 --parity=Odd listen --count=3 --timeout=5 --raw"), inv, error)) << error;
    EXPECT_EQ(inv.port, "COM11");
    EXPECT_EQ(inv.baud, "9600");
    EXPECT_EQ(inv.parity, "Odd");
    EXPECT_EQ(inv.count, 3u);
    EXPECT_EQ(inv.timeout_s, 5u);
    EXPECT_TRUE(inv.raw);
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 affix set pre --hex=0D0A"), inv, error)) << error;
    EXPECT_EQ(inv.data, (text::Bytes{0x0D, 0x0A}));
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 affix set pre --x=1"), inv, error)) << error;  // TEXT, not an option
    // No part of the word is split off at the equals sign: five characters go in and the same five
    // bytes come out.
    EXPECT_EQ(inv.data, (text::Bytes{'-', '-', 'x', '=', '1'}));

    // Affix TEXT that looks like an option is still TEXT, in its place.
    // After "--", even a TEXT that is one of affix's own options.
    const struct {
        // These are the words that follow "affix set pre". A first "--" ends the options and is
        // dropped, so in the row with two of them the second is the TEXT. An option before the
        // separator still counts, which is why --ps2, --, --hex gives the text --hex on the PS/2
        // output.
        std::vector<std::string> words;
        const char* text;
        // With pre fixed, only two indexes can occur: 0 for the plain string and 3 when --ps2 was
        // taken as an option.
        size_t affix;
    } texts[] = {
        {{"-->", "--ps2"}, "-->", 3},    {{"-hello"}, "-hello", 0},  {{"-abc", "--ps2"}, "-abc", 3},
        {{"-1"}, "-1", 0},               {{"--", "--json"}, "--json", 0},  {{"--alt=x"}, "--alt=x", 0},
        {{"--ps2", "--", "--hex"}, "--hex", 3},                      {{"--", "--"}, "--", 0},
    };
    for (const auto& c : texts) {
        std::vector<std::string> args = {"--port", "COM1", "affix", "set", "pre"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        ASSERT_TRUE(ParseInvocation(args, inv, error)) << c.text << ": " << error;
        // The expected bytes run from the start of the literal for its string length, so the
        // closing zero is not among them.
        EXPECT_EQ(inv.data, text::Bytes(c.text, c.text + std::string(c.text).size())) << c.text;
        EXPECT_EQ(inv.affix, c.affix) << c.text;
        // Guards the row whose TEXT is --json: the word must be stored as data without also
        // switching JSON output on.
        EXPECT_FALSE(inv.json) << c.text;
    }
    // The last of a repeated option holds; a value option never takes the option after it.
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 --port=COM2 listen --count 1 --count 4"), inv, error)) << error;
    // The repeat rule holds across both spellings, as --port COM1 is replaced by --port=COM2.
    EXPECT_EQ(inv.port, "COM2");
    EXPECT_EQ(inv.count, 4u);
    // Were --json taken as the port's name, this line would parse, and a forgotten value would go
    // unnoticed.
    EXPECT_FALSE(ParseInvocation(Split("--port --json info"), inv, error));
    EXPECT_EQ(error, "--port needs a value");
    // A switch given a value it does not take is refused. The wording is left open here: the
    // checks ask only for a single line that names the option.
    EXPECT_FALSE(ParseInvocation(Split("--json=maybe --port COM1 info"), inv, error));
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find("--json"), std::string::npos) << error;

    ASSERT_TRUE(ParseInvocation(Split("find"), inv, error)) << error;  // no port
    EXPECT_EQ(inv.command_name, "find");
    // The rates tried when no list is given, fastest first. They are kept as text, like the single
    // baud of a session.
    EXPECT_EQ(inv.bauds, (std::vector<std::string>{"115200", "57600", "38400", "19200", "9600"}));
    ASSERT_TRUE(ParseInvocation(Split("--json find --baud=9600,115200"), inv, error)) << error;
    // A list of the user's own replaces the default one and keeps the order in which it was typed.
    EXPECT_EQ(inv.bauds, (std::vector<std::string>{"9600", "115200"}));
    EXPECT_TRUE(inv.json);

    ASSERT_TRUE(ParseInvocation(Split("--port COM1 config dump"), inv, error)) << error;
    EXPECT_EQ(inv.action, Action::kDump);
    // The file is optional for dump, and an empty name is how its absence is recorded. For apply
    // it is required, as the table of errors below shows.
    EXPECT_EQ(inv.file, "");
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 config apply p.json --save"), inv, error)) << error;
    EXPECT_EQ(inv.action, Action::kApply);
    EXPECT_EQ(inv.file, "p.json");
    EXPECT_TRUE(inv.save);
    // Parsed on a line apart from --save because the two options exclude each other.
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 config apply p.json --dry-run"), inv, error)) << error;
    EXPECT_TRUE(inv.dry_run);
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 run - --keep-going"), inv, error)) << error;
    // The row describes the matched command: its name, its handler and the kind of session it
    // needs. Here it marks run as a command that carries a batch.
    EXPECT_EQ(inv.row->session, SessionUse::kBatch);
    // The dash is stored as it was typed, so the code that opens the file has to recognise it as
    // standard input.
    EXPECT_EQ(inv.file, "-");
    EXPECT_TRUE(inv.keep_going);

    // Help and version need no port.
    const struct {
        // An empty topic means the general help. Where a command is named, before or after the
        // help word, it becomes the topic and is not run, so "config --help" needs none of
        // config's own arguments.
        const char* line;
        const char* topic;
        bool version;
    } help_cases[] = {
        {"--help", "", false},       {"-h", "", false},
        {"help", "", false},         {"help config", "config", false},
        {"config --help", "config", false}, {"--port COM1 status -h", "status", false},
        {"help --help", "help", false}, {"--version", "", true},
    };
    for (const auto& c : help_cases) {
        ASSERT_TRUE(ParseInvocation(Split(c.line), inv, error)) << c.line << ": " << error;
        // Version requests go to the same handler as help, so the version flag is the only thing
        // that tells them apart.
        EXPECT_EQ(inv.row->run, &CommandHost::Help) << c.line;
        EXPECT_EQ(inv.help_topic, c.topic) << c.line;
        EXPECT_EQ(inv.version, c.version) << c.line;
    }
    for (const char* name : {"find", "info", "status", "listen", "affix", "fw-update", "config", "run", "ps2"}) {
        // A null result means there is no help text under that name, so a command added to this
        // list needs one.
        EXPECT_NE(CommandHelp(name), nullptr) << name;
    }
    // This system's ports are devices: the texts name no COM port.
    const struct {
        const char* topic;
        const char* part;
    } port_words[] = {
        {"info", "usage: kro --port DEVICE info\n"},
        {"config", "       kro --port DEVICE config apply FILE"},
        {"find", "Opens /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and the like in turn;"},
        {"ports", "Lists every serial port (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and the like) that opens"},
    };
    for (const auto& c : port_words) {
        const std::string help = CommandHelp(c.topic);
        EXPECT_NE(help.find(c.part), std::string::npos) << help;
        // The search is for the bare capitals, so a word such as COMMAND in one of these four
        // texts would fail it too.
        EXPECT_EQ(help.find("COM"), std::string::npos) << help;
    }

    const struct {
        // Some of these lines differ from their neighbours by little. The trailing comma in
        // "9600," makes a second, empty item, which is then refused as a baud rate. A --baud
        // without a value after find gets find's own message about a LIST, while the session's
        // --baud gets the general one.
        const char* line;
        const char* error;
    } bad[] = {
        {"help frobnicate", "unknown command 'frobnicate'"},
        {"--port COM1 find", "find tries every port itself: give it no --port, --ps2 or --baud before it (find --baud LIST)"},
        {"find --baud 9600,fast", "find: 'fast' is not a baud rate (a decimal number such as 115200)"},
        {"find --baud 9600,", "find: '' is not a baud rate (a decimal number such as 115200)"},
        {"find --baud", "find: --baud needs a LIST such as 115200,9600"},
        {"--port COM1 config", "config needs dump [FILE] or apply FILE"},
        {"--port COM1 config apply", "config apply needs a profile FILE"},
        {"--port COM1 config dump a b", "config dump: unknown argument 'b'"},
        {"--port COM1 config dump --save", "config dump: unknown argument '--save'"},
        {"--port COM1 config apply p --save --dry-run", "config apply: --save and --dry-run exclude each other"},
        {"--port COM1 run", "run needs a FILE of commands, or - for standard input"},
        {"--port COM1 run a b", "run: unknown argument 'b'"},
        {"run a", "no port given (--port DEVICE)"},
        {"--port=COM1 --baud= info", "--baud needs a value"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseInvocation(Split(c.line), inv, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

// --json and the session options before the command or after it; after it,
// a command's own option of the same name (affix --ps2, find --baud) wins.
TEST(KroCli, SessionOptionsBeforeOrAfterTheCommand) {
    Invocation inv;
    std::string error;
    ASSERT_TRUE(ParseInvocation(Split("info --port COM11 --json"), inv, error)) << error;
    EXPECT_EQ(inv.port, "COM11");
    EXPECT_TRUE(inv.json);
    ASSERT_TRUE(ParseInvocation(Split("--port COM11 info --json"), inv, error)) << error;
    EXPECT_TRUE(inv.json);
    // The port is given on both sides of the command, and the later one wins, just as when an
    // option is repeated on one side.
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 status get --port COM2 --baud 9600 --parity Even"), inv, error)) << error;
    EXPECT_EQ(inv.port, "COM2");
    EXPECT_EQ(inv.baud, "9600");
    EXPECT_EQ(inv.parity, "Even");
    // The ps2 command has no --ps2 of its own, so the option falls through to the session even in
    // this place. That also meets the need for a connection without any port.
    ASSERT_TRUE(ParseInvocation(Split("ps2 receive --ps2"), inv, error)) << error;
    EXPECT_TRUE(inv.ps2_session);
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 affix get pre --ps2"), inv, error)) << error;
    // The parse before this one set ps2_session, so false here depends on each parse starting
    // afresh. The option went to affix instead and moved pre from index 0 to 3.
    EXPECT_FALSE(inv.ps2_session);
    EXPECT_EQ(inv.affix, 3u);
    ASSERT_TRUE(ParseInvocation(Split("find --baud 9600 --json"), inv, error)) << error;
    EXPECT_EQ(inv.bauds, (std::vector<std::string>{"9600"}));
    EXPECT_TRUE(inv.json);
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 send 1B42 00 --wait 50"), inv, error)) << error;
    // The hex may be spread over several words, which are joined in order: 1B42 and 00 make three
    // bytes.
    EXPECT_EQ(inv.data, (text::Bytes{0x1B, 0x42, 0x00}));
    EXPECT_EQ(inv.wait_ms, 50u);
    // This session kind stands for a serial port alone, in line with the refusal of send under
    // --ps2 in the error table.
    EXPECT_EQ(inv.row->session, SessionUse::kPort);
    // The option depends on the action as well as the command: apply accepts --force, while dump
    // refuses it as an unknown argument.
    ASSERT_TRUE(ParseInvocation(Split("--port COM1 config apply p.json --force"), inv, error)) << error;
    EXPECT_TRUE(inv.force);
    ASSERT_TRUE(ParseInvocation(Split("ports"), inv, error)) << error;
    EXPECT_EQ(inv.row->session, SessionUse::kNone);
    // help keeps --json after the command, for its object.
    ASSERT_TRUE(ParseInvocation(Split("status --help --json"), inv, error)) << error;
    EXPECT_EQ(inv.help_topic, "status");
    EXPECT_TRUE(inv.json);
    // A command that failed to parse is still named, for the hint to its help.
    EXPECT_FALSE(ParseInvocation(Split("--port COM1 status set 256"), inv, error));
    // The row has to be set before the values are judged, or a failed parse would leave nothing to
    // name the command by. The ASSERT keeps a null row from being read on the next line.
    ASSERT_NE(inv.row, nullptr);
    EXPECT_STREQ(inv.row->name, "status");
}

// A batch line is handled in two stages: SplitBatchLine cuts it into words, then ParseBatchCommand
// reads the words against the session that kro run was given.
TEST(KroCli, BatchLines) {
    std::vector<std::string> words;
    std::string error;
    const struct {
        // A # opens a comment only at the start of a word, so x#y stays whole. Either kind of
        // quote holds spaces together, and an empty pair makes an empty word. Backslashes pass
        // through undecoded: '\r\n' stays four characters, left for affix to interpret.
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   # only a comment", {}},
        {"status get  # trailing comment\r", {"status", "get"}},
        {"affix set pre \"a b\" ", {"affix", "set", "pre", "a b"}},
        {"affix set post '\\r\\n'", {"affix", "set", "post", "\\r\\n"}},
        {"affix set pre x#y", {"affix", "set", "pre", "x#y"}},
        {"affix set pre ''", {"affix", "set", "pre", ""}},
    };
    for (const auto& c : cases) {
        // A blank or comment line is a success with no words, not an error. The same vector is
        // used for each row, so the splitter must replace its contents and not append to them.
        ASSERT_TRUE(SplitBatchLine(c.line, words, error)) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
    EXPECT_FALSE(SplitBatchLine("affix set pre \"open", words, error));
    EXPECT_EQ(error, "an open quote (\") runs to the end of the line");

    // The run command's own parse supplies the session settings that each batch command inherits.
    Invocation session;
    ASSERT_TRUE(ParseInvocation(Split("--port COM7 --baud 9600 run cmds.txt"), session, error)) << error;
    Invocation command;
    ASSERT_TRUE(ParseBatchCommand({"status", "set", "0x41", "--json"}, session, command, error)) << error;
    EXPECT_EQ(command.command_name, "status");
    // The batch words name no port or baud, so both values can only have come from the session.
    EXPECT_EQ(command.port, "COM7");
    EXPECT_EQ(command.baud, "9600");
    // Unlike the session options, --json may be given to a single batch command; the run line
    // above did not set it.
    EXPECT_TRUE(command.json);
    const struct {
        // The batch shares one open session, so options that would choose another are refused on
        // either side of the command. Ordinary mistakes, such as 256 for a status, get the same
        // message as on the command line.
        std::vector<std::string> words;
        const char* error;
    } bad[] = {
        {{"--port", "COM1", "info"}, "--port is a session option: give it to kro run"},
        {{"--ps2", "info"}, "--ps2 is a session option: give it to kro run"},
        {{"run", "x"}, "run cannot run inside a batch"},
        {{"find"}, "find cannot run inside a batch"},
        {{"status", "set", "256"}, "status value: '256' is out of range (0 to 255)"},
        {{"--colour", "info"}, "unknown option '--colour'"},
        {{"info", "--port", "COM1"}, "--port is a session option: give it to kro run"},
        {{"status", "get", "--ps2"}, "--ps2 is a session option: give it to kro run"},
        {{"send", "1B"}, "send cannot run inside a batch"},
    };
    // The expected error labels each row, as the words are a vector and not one printable line.
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseBatchCommand(c.words, session, command, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace kro::cli

namespace kro::sim {
namespace {

// The arguments go in as vectors because several of them are empty strings or hold escapes that
// must arrive exactly as written.
TEST(SimOptions, OptionsAndBadArguments) {
    SimOptions options;
    std::string error;
    ASSERT_TRUE(ParseSimOptions({"--port", "COM12", "--trace", "--state", "s.txt", "--auto-id", "5", "--key", "\\x01A",
                                 "--fw-version", "OLD", "--reject-image"},
                                options, error))
        << error;
    EXPECT_EQ(options.port, "COM12");
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.state_path, "s.txt");
    EXPECT_EQ(options.auto_id_s, 5u);
    // A \x escape takes two hex digits at most. In \x01A the A is itself a hex digit, yet it is
    // left over as a byte of its own.
    EXPECT_EQ(options.key, (reader::Bytes{0x01, 'A'}));
    EXPECT_EQ(options.identity.firmware_version, (reader::Bytes{'O', 'L', 'D'}));
    // The switch --reject-image has no field of its own in these checks: it shows up as a verdict
    // of 0x00 in the reader's identity.
    EXPECT_EQ(options.identity.image_verdict, 0x00);
    ASSERT_TRUE(ParseSimOptions({"--port", "COM12", "--key", ""}, options, error)) << error;
    // An empty key is allowed, while an empty port is refused in the table below. The earlier
    // parse left two bytes here, so the new value must replace them.
    EXPECT_TRUE(options.key.empty());
    // kro's option set: --name=VALUE too.
    ASSERT_TRUE(ParseSimOptions({"--port=COM12", "--state=s.txt", "--key="}, options, error)) << error;
    EXPECT_EQ(options.port, "COM12");
    EXPECT_EQ(options.state_path, "s.txt");
    EXPECT_TRUE(options.key.empty());
    // A value that starts with '/' is a path, never an option of its own.
    ASSERT_TRUE(ParseSimOptions({"--port", "COM12", "--state", "/tmp/s.txt"}, options, error)) << error;
    EXPECT_EQ(options.state_path, "/tmp/s.txt");

    const struct {
        // The first row has no arguments at all. An empty port counts as a missing value in both
        // spellings, and \x with no digit after it is refused under the name of the option that
        // held it.
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no port given (--port DEVICE)"},
        {{"--port"}, "--port needs a value"},
        {{"--port", ""}, "--port needs a value"},
        {{"--port", "COM12", "--loud"}, "unknown option '--loud'"},
        {{"--port", "COM12", "loud"}, "unknown argument 'loud'"},
        {{"--port=", "--trace"}, "--port needs a value"},
        {{"--port", "COM12", "--auto-id", "0"}, "--auto-id needs a number of seconds from 1 to 86400"},
        {{"--port", "COM12", "--hw-version", "\\x"}, "--hw-version: \\x needs a hex digit"},
    };
    // The options are shared by the rows without harm, since only the result and the message are
    // checked.
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseSimOptions(c.args, options, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace kro::sim
