#include "kro-sim/sim_options.h"

#include "common/option_set.h"
#include "common/parse_error.h"
#include "common/port_words.h"
#include "common/text_codec.h"

namespace kro::sim {
namespace {

using tools::Fail;

const char kValueOptions[] = "--port --state --auto-id --key --hw-version --fw-version --replay";

#if defined(_WIN32)
#define KRO_SIM_PORT_LINE "  --port COMn        the COM port to serve the reader's side on\n"
#else
#define KRO_SIM_PORT_LINE "  --port DEVICE      the serial device to serve the reader's side on\n"
#endif

const char kUsage[] =
    "usage: kro-sim --port " KRO_PORT_ARG " [--trace] [--state FILE] [--auto-id SECONDS] [--key ID]\n"
    "               [--hw-version TEXT] [--fw-version TEXT] [--reject-image] [--replay FILE.jsonl]\n"
    KRO_SIM_PORT_LINE
    "  --trace            print every frame received, decoded, with its time\n"
    "  --state FILE       load the settings from FILE at start; the save frame writes them there\n"
    "  --auto-id SECONDS  send the key's ID by itself every SECONDS\n"
    "  --key ID           the key at the reader at start (default 0A1B2C3D4E5F; \"\" for none)\n"
    "  --hw-version TEXT, --fw-version TEXT\n"
    "                     the version texts (the firmware update takes its direct path\n"
    "                     for an 8-byte firmware text beginning 4QN7, the default)\n"
    "  --reject-image     the loader refuses the firmware image it receives\n"
    "  --replay FILE.jsonl  answer as the reader recorded by kro-spy --jsonl did: each request\n"
    "                     gets the answers recorded for the same bytes, in recorded order and\n"
    "                     with their delays; a request never recorded gets no answer\n"
    "TEXT and ID take C escapes such as \\r and \\x1B. While it runs, each line typed on its\n"
    "input presents that key ID (sent with PreAmble and PostAmble); an empty line removes\n"
    "the key (the RemoveAmble is sent). --version prints kro-sim's version.\n"
    "exit codes: 0 stopped, 2 usage (a state or replay file that cannot be read included), 3 the\n"
    "port cannot be opened\n";

}  // namespace

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
    out = SimOptions{};
    tools::OptionSet options(false);
    options.Declare(kValueOptions, "--trace --reject-image");
    std::vector<std::string> rest;
    if (!options.Read(args, rest, error)) return false;
    if (!rest.empty()) return Fail(error, std::string(tools::IsOption(rest[0]) ? "unknown option '" : "unknown argument '") + rest[0] + "'");
    out.trace = options.flag("--trace");
    if (options.flag("--reject-image")) out.identity.image_verdict = 0x00;
    for (const std::string option : {"--port", "--state", "--auto-id", "--key", "--hw-version", "--fw-version", "--replay"}) {
        if (!options.given(option)) continue;
        const std::string& value = options.value(option);
        if (value.empty() && option != "--key") return Fail(error, option + " needs a value");
        std::string why;
        if (option == "--port") {
            out.port = value;
        } else if (option == "--state") {
            out.state_path = value;
        } else if (option == "--replay") {
            out.replay_path = value;
        } else if (option == "--auto-id") {
            if (!text::ParseNumber(value, 86400, out.auto_id_s, why) || out.auto_id_s == 0) {
                return Fail(error, "--auto-id needs a number of seconds from 1 to 86400");
            }
        } else {
            reader::Bytes& target = option == "--key"          ? out.key
                                    : option == "--hw-version" ? out.identity.hardware_version
                                                               : out.identity.firmware_version;
            if (!text::ParseEscaped(value, target, why)) return Fail(error, option + ": " + why);
        }
    }
    if (out.port.empty()) return Fail(error, "no port given (--port " KRO_PORT_ARG ")");
    return true;
}

const char* SimUsage() { return kUsage; }

}  // namespace kro::sim
