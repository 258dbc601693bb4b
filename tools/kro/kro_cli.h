// kro's command line: global options, then one command with its arguments.
// Pure: the bad-argument messages are tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/text_codec.h"

namespace kro::cli {

enum class Command {
    kInfo,
    kStatus,
    kUart,
    kIdCode,
    kReadId,
    kListen,
    kAffix,
    kBuzzer,
    kSave,
    kResetDefaults,
    kPs2Send,
    kPs2Receive,
    kFwUpdate,
    kFind,
    kConfigDump,
    kConfigApply,
    kRun,
    kHelp,
    kVersion,
};

enum class Action { kGet, kSet, kCheck };

struct Invocation {
    std::string port;  // required unless ps2_session
    std::string baud = "115200";
    std::string parity = "None";
    bool ps2_session = false;
    bool json = false;

    Command command = Command::kInfo;
    std::string command_name;      // as typed, for messages
    Action action = Action::kGet;  // status, uart, idcode, affix
    uint8_t values[2] = {0, 0};    // status and uart use the first
    bool alternate = false;        // read-id --alt
    uint32_t count = 0;            // listen: stop after this many IDs; 0 for no limit
    uint32_t timeout_s = 0;        // listen: stop after this many seconds; 0 for none
    bool raw = false;              // listen --raw: one event per wait, affixes kept
    size_t affix = 0;              // index into tools::kAffixNames
    text::Bytes data;              // affix set string, ps2 send block
    std::string image_path;        // fw-update
    std::vector<std::string> bauds;  // find: the baud rates to try, in order
    std::string file;              // config dump (empty: standard output), config apply, run ("-": standard input)
    bool save = false;             // config apply --save
    bool dry_run = false;          // config apply --dry-run
    bool keep_going = false;       // run --keep-going
    std::string help_topic;        // help: a command's name, or empty for the overview
};

// args excludes the program name. On a bad command line, returns false with
// one line naming what is wrong in error.
bool ParseInvocation(const std::vector<std::string>& args, Invocation& out, std::string& error);

// One line of a batch file for `kro run` as words: blanks separate them,
// '...' and "..." hold blanks (their content is taken as it stands), and a
// '#' at the start of a word begins a comment. False on an open quote.
bool SplitBatchLine(const std::string& line, std::vector<std::string>& words, std::string& error);

// The words of one batch line as a command of the batch's session: no
// session options, no nested run, find, help or --version.
bool ParseBatchCommand(const std::vector<std::string>& words, const Invocation& session, Invocation& out,
                       std::string& error);

const char* Usage();
// The help of one command (by its name, as in `kro help config`), or null.
const char* CommandHelp(const std::string& name);

extern const char kVersionText[];

}  // namespace kro::cli
