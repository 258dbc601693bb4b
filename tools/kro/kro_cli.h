// kro's command line: the session options, then one command with its
// arguments. Every command is one row of one table (kro_cli.cpp): its name,
// its line in the overview, its help, its options, how its arguments are
// parsed and which runner does it. Pure: the bad-argument messages are
// tested natively; the runners are kro's Windows side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text_codec.h"

namespace kro::tools {
class OptionSet;
}

namespace kro::cli {

enum class Action { kGet, kSet, kCheck, kSend, kReceive, kDump, kApply };

// kro's exit codes, the same in the JSON error object's "result".
enum ExitCode : int {
    kExitOk = 0,
    kExitRefused = 1,     // the reader refused, or reports another value
    kExitUsage = 2,       // a bad command line, or a file that cannot be read or written
    kExitNoPort = 3,      // the port cannot be opened
    kExitPs2Timeout = 4,  // the reader's PS/2 answer did not come in time (the library's KRO_TIMEOUT)
    kExitNoReply = 5,     // no reply from the reader
    kExitStopped = 130,   // stopped by Ctrl-C
};

struct CommandSpec;

struct Invocation {
    std::string port;  // required unless ps2_session
    std::string baud = "115200";
    std::string parity = "None";
    bool ps2_session = false;
    bool json = false;

    const CommandSpec* row = nullptr;  // the command's row
    std::string command_name;      // as typed, for messages ("version" for --version)
    Action action = Action::kGet;  // status, uart, idcode, affix, ps2, config
    uint8_t values[2] = {0, 0};    // status and uart use the first
    bool alternate = false;        // read-id --alt
    uint32_t count = 0;            // listen: stop after this many IDs; 0 for no limit
    uint32_t timeout_s = 0;        // listen: stop after this many seconds; 0 for none
    bool raw = false;              // listen --raw: one event per wait, affixes kept
    size_t affix = 0;              // index into tools::kAffixNames
    text::Bytes data;              // affix set string, ps2 send block, send's bytes
    std::string image_path;        // fw-update
    std::vector<std::string> bauds;  // find: the baud rates to try, in order
    std::string file;              // config dump (empty: standard output), config apply, run ("-": standard input)
    bool save = false;             // config apply --save
    bool dry_run = false;          // config apply --dry-run
    bool force = false;            // config apply --force: a profile of other hardware too; fw-update --force:
                                   // an image the checks refuse, or to a reader that does not answer
    uint32_t wait_ms = 200;        // send --wait: how long to wait for what comes back
    bool keep_going = false;       // run --keep-going
    bool version = false;          // --version: help prints kro's version
    std::string help_topic;        // help: a command's name, or empty for the overview
};

class Printer;  // kro's results and failures, on its Windows side

// The runners, one per row of the command table; kro's Windows side
// implements them, in files by topic.
class CommandHost {
public:
    virtual int Info(const Invocation& inv, const Printer& out) = 0;
    virtual int ByteSetting(const Invocation& inv, const Printer& out) = 0;  // status, uart
    virtual int IdCode(const Invocation& inv, const Printer& out) = 0;
    virtual int ReadId(const Invocation& inv, const Printer& out) = 0;
    virtual int Listen(const Invocation& inv, const Printer& out) = 0;
    virtual int Affix(const Invocation& inv, const Printer& out) = 0;
    virtual int OneWay(const Invocation& inv, const Printer& out) = 0;  // buzzer, save, reset-defaults
    virtual int Ps2(const Invocation& inv, const Printer& out) = 0;
    virtual int FwUpdate(const Invocation& inv, const Printer& out) = 0;
    virtual int Find(const Invocation& inv, const Printer& out) = 0;
    virtual int Ports(const Invocation& inv, const Printer& out) = 0;
    virtual int Send(const Invocation& inv, const Printer& out) = 0;
    virtual int Config(const Invocation& inv, const Printer& out) = 0;
    virtual int Batch(const Invocation& inv, const Printer& out) = 0;
    virtual int Help(const Invocation& inv, const Printer& out) = 0;

protected:
    ~CommandHost() = default;
};

using Args = std::vector<std::string>;
using Parser = bool (*)(const Args& words, tools::OptionSet& options, Invocation& out, std::string& error);
// A member pointer: the table names a runner without needing its code.
using Runner = int (CommandHost::*)(const Invocation& inv, const Printer& out);

// What a command needs before it runs.
enum class SessionUse {
    kLibrary,  // a library session on --port (or --ps2), opened for it; may run in a batch
    kBatch,    // a port or --ps2, for the session it opens itself (run)
    kPort,     // a serial port, which kro opens itself (send)
    kNone,     // no port at all (find, ports, help)
};

struct CommandSpec {
    const char* name;
    const char* synopsis;       // its line in the overview, after the name's place
    const char* summary;        // beside the synopsis; "\n" continues on a line of its own
    const char* help;           // kro help NAME
    const char* value_options;  // blank-separated
    const char* flags;
    Parser parse;
    Runner run;
    SessionUse session;
};

// How a port is named: on Windows by its COM name ("COM3", never a path);
// on POSIX by its device, "ttyUSB0" or "/dev/ttyUSB0".
enum class PortNaming { kComName, kDevice };
#ifdef _WIN32
constexpr PortNaming kPortNaming = PortNaming::kComName;
#else
constexpr PortNaming kPortNaming = PortNaming::kDevice;
#endif
bool IsPortName(const std::string& port, PortNaming naming);

// args excludes the program name. The session options (--port, --baud,
// --parity, --ps2, --json) come before the command or after it. On a bad
// command line, returns false with one line naming what is wrong in error;
// out.row then names the command when it was known.
bool ParseInvocation(const Args& args, Invocation& out, std::string& error);

// One line of a batch file for `kro run` as words: blanks separate them,
// '...' and "..." hold blanks (their content is taken as it stands), and a
// '#' at the start of a word begins a comment. False on an open quote.
bool SplitBatchLine(const std::string& line, Args& words, std::string& error);

// The words of one batch line as a command of the batch's session: no
// session options but --json, only commands that run in a library session.
bool ParseBatchCommand(const Args& words, const Invocation& session, Invocation& out, std::string& error);

// The overview: every command's synopsis, the options and the exit codes.
const std::string& Usage();
// The help of one command (by its name, as in `kro help config`), or null.
const char* CommandHelp(const std::string& name);

extern const char kVersionText[];

}  // namespace kro::cli
