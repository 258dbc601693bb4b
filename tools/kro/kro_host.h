// kro's host side: the printer and the session (kro_main.cpp), the
// runners of the command table (one file per topic) and what they share.
// What differs by system is in kro_os.h.
#pragma once

#include <KROLib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/json_bytes.h"
#include "common/text_codec.h"
#include "kro/kro_cli.h"
#include "kro/kro_os.h"

namespace kro::cli {

using text::Bytes;
using text::Json;

constexpr size_t kReplyBufferSize = 2048;

extern std::atomic<bool> g_stop;      // Ctrl-C: the running call finishes, then the session is closed
extern std::atomic<bool> g_updating;  // a firmware update runs: Ctrl-C is refused
extern std::atomic<bool> g_cancel_update;  // a second Ctrl-C during an update: it is cut short

class Printer {
public:
    explicit Printer(const Invocation& inv) : inv_(inv) {}

    Json Object(int result) const;
    int Success(const std::string& human, const Json& json) const;
    // One line on standard error (and with --json the error object, with
    // details besides the error); gives exit_code, one of ExitCode.
    int Failure(int exit_code, const std::string& message, Json details = Json::object()) const;
    // A bad command line: with hint, followed by "see 'kro help COMMAND'".
    int UsageError(const std::string& message, bool hint = false) const;
    // A reader exchange that failed: on a serial session no reply at all
    // (exit 5), so say where kro looked; in PS/2 mode, ps2_message (exit 1).
    int NoReply(const std::string& ps2_message, Json details = Json::object()) const;
    // An event of a command that goes on (a lost line): a line on standard
    // error, and with --json an object with "event" on standard output.
    void Event(const std::string& event, const std::string& message, Json details = Json::object()) const;
    const Invocation& invocation() const { return inv_; }

private:
    const Invocation& inv_;
};

// The error object of --json: command, result (the exit code) and error.
Json ErrorObject(const std::string& command, int exit_code, const std::string& message);

// The runners of the command table.
class KroCommands final : public CommandHost {
public:
    int Info(const Invocation& inv, const Printer& out) override;         // setting_commands.cpp
    int ByteSetting(const Invocation& inv, const Printer& out) override;  // setting_commands.cpp
    int IdCode(const Invocation& inv, const Printer& out) override;       // setting_commands.cpp
    int OneWay(const Invocation& inv, const Printer& out) override;       // setting_commands.cpp
    int ReadId(const Invocation& inv, const Printer& out) override;       // id_commands.cpp
    int Listen(const Invocation& inv, const Printer& out) override;       // id_commands.cpp
    int Affix(const Invocation& inv, const Printer& out) override;        // affix_commands.cpp
    int Ps2(const Invocation& inv, const Printer& out) override;          // ps2_commands.cpp
    int FwUpdate(const Invocation& inv, const Printer& out) override;     // firmware_commands.cpp
    int Find(const Invocation& inv, const Printer& out) override;         // port_commands.cpp
    int Ports(const Invocation& inv, const Printer& out) override;        // port_commands.cpp
    int Send(const Invocation& inv, const Printer& out) override;         // port_commands.cpp
    int Config(const Invocation& inv, const Printer& out) override;       // config_commands.cpp
    int Batch(const Invocation& inv, const Printer& out) override;        // batch_commands.cpp
    int Help(const Invocation& inv, const Printer& out) override;         // kro_main.cpp
};

// Runs one parsed command through its row, with a printer of its own.
int RunCommand(const Invocation& inv);

// Opens the session the command line asks for; 0, or the failure reported.
int OpenSession(const Invocation& inv, const Printer& out);
// Closes the session on every way out of a scope.
struct Session {
    ~Session() { CloseKROService(); }
};

// Checks a command could run before its session starts (an image that
// cannot be read); false with one line in error.
bool Precheck(const Invocation& inv, std::string& error);

// "30 41 \"0A\" (2 bytes)": hex, then the text with escapes.
std::string Describe(const Bytes& bytes);
// A byte string as text (Latin-1) and as hex.
void AddBytes(Json& json, const std::string& key, const Bytes& value);

bool ReadVersion(int(__stdcall* query)(uint8_t*, uint32_t*), Bytes& version);
bool ReadAffix(size_t which, Bytes& out);  // which: an index into tools::kAffixNames
bool WriteAffix(size_t which, const Bytes& value);

}  // namespace kro::cli
