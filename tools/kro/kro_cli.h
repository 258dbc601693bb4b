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
    size_t affix = 0;              // index into tools::kAffixNames
    text::Bytes data;              // affix set string, ps2 send block
    std::string image_path;        // fw-update
};

// args excludes the program name. On a bad command line, returns false with
// one line naming what is wrong in error.
bool ParseInvocation(const std::vector<std::string>& args, Invocation& out, std::string& error);

const char* Usage();

}  // namespace kro::cli
