/*
 * Turns the argument list into SpyOptions and holds the usage text. OptionSet first sorts the
 * arguments into the declared options and a rest; the values are then checked one by one, and the
 * two ports last. The first problem found ends the parse with its message in error, and out may
 * then be partly filled.
 */
#include "kro-spy/spy_options.h"

#include "common/option_set.h"
#include "common/parse_error.h"
#include "common/port_words.h"
#include "common/text_codec.h"
#include "serial/line_settings.h"

namespace kro::spy {
namespace {

using tools::Fail;

constexpr uint32_t kMaxBaud = 4000000;

#if defined(_WIN32)
// Must stay a plain string literal with no comma or semicolon, because kUsage joins it to its
// neighbours by placing them side by side.
#define KRO_SPY_PORT_LINES                                                                        \
    "  --host COMa     the spy's end of the virtual null-modem pair the host application opens\n" \
    "  --reader COMb   the reader's port\n"
#else
#define KRO_SPY_PORT_LINES                                                                          \
    "  --host DEV_A    the spy's end of the virtual null-modem pair the host application opens\n" \
    "  --reader DEV_B  the reader's port\n"
#endif

const char kUsage[] =
    "usage: kro-spy --host " KRO_SPY_HOST_ARG " --reader " KRO_SPY_READER_ARG " [--baud B] [--parity P]\n"
    "               [--trace FILE] [--jsonl FILE] [--pcap FILE] [--quiet]\n"
    KRO_SPY_PORT_LINES
    "  --baud B        the reader's line speed (default 115200)\n"
    "  --parity P      None, Odd or Even (default None); 8 data bits, one stop bit\n"
    "  --trace FILE    the decoded lines, also to FILE\n"
    "  --jsonl FILE    one JSON object per event to FILE\n"
    "  --pcap FILE     the events as a pcapng capture for Wireshark (tools/wireshark/kro.lua)\n"
    "  --quiet         no decoded lines on the console (a port lost or back still shows)\n"
    "Every byte is passed on at once in both directions; Ctrl-C stops. --version prints its version.\n";

}  // namespace

bool ParseSpyOptions(const std::vector<std::string>& args, SpyOptions& out, std::string& error) {
    // Options that are not given keep the defaults set here, even when the caller reuses out.
    out = SpyOptions{};
    tools::OptionSet options(false);
    options.Declare("--host --reader --trace --jsonl --pcap --baud --parity", "--quiet");
    std::vector<std::string> rest;
    if (!options.Read(args, rest, error)) return false;
    if (!rest.empty()) return Fail(error, std::string(tools::IsOption(rest[0]) ? "unknown option '" : "unknown argument '") + rest[0] + "'");
    out.quiet = options.flag("--quiet");
    // Values are checked in this order, not the command line's, so with several bad ones the
    // message names the first in this list.
    for (const std::string option : {"--host", "--reader", "--trace", "--jsonl", "--pcap", "--baud", "--parity"}) {
        if (!options.given(option)) continue;
        const std::string& value = options.value(option);
        // Refusing an empty value lets an empty string in out mean that the option was not given,
        // which the port checks below rely on.
        if (value.empty()) return Fail(error, option + " needs a value");
        // A null text marks an option that is not stored as it stands. A new text option needs its
        // own branch here, or its value would be read as a parity.
        std::string* text = option == "--host"     ? &out.host_port
                            : option == "--reader" ? &out.reader_port
                            : option == "--trace"  ? &out.trace_path
                            : option == "--jsonl"  ? &out.jsonl_path
                            : option == "--pcap"   ? &out.pcap_path
                                                   : nullptr;
        std::string why;
        if (text) {
            *text = value;
        } else if (option == "--baud") {
            // kMaxBaud bounds the top and the second test refuses 0. The parser's own reason in
            // why is dropped for one message that states the range.
            if (!text::ParseNumber(value, kMaxBaud, out.baud, why) || out.baud == 0) {
                return Fail(error, "--baud needs a line speed from 1 to " + std::to_string(kMaxBaud));
            }
        } else {
            const std::optional<uint8_t> parity = ParityFromText(value.c_str());
            if (!parity) return Fail(error, "--parity needs None, Odd or Even");
            out.parity = *parity;
        }
    }
    if (out.host_port.empty()) return Fail(error, "no host port given (--host " KRO_SPY_HOST_ARG ")");
    if (out.reader_port.empty()) return Fail(error, "no reader port given (--reader " KRO_SPY_READER_ARG ")");
    if (out.host_port == out.reader_port) return Fail(error, "--host and --reader name the same port");
    return true;
}

// The text is a static array, so the pointer stays valid and the caller must not free it.
const char* SpyUsage() { return kUsage; }

}  // namespace kro::spy
