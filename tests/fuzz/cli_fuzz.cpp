// The three argument parsers on any command line (arguments split at NUL bytes):
// each either takes it or refuses it with one line naming what is wrong.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kro-sim/sim_options.h"
#include "kro-spy/spy_options.h"
#include "kro/kro_cli.h"

namespace {

// An argument's own line feed may appear in the message that quotes it.
bool OneLine(const std::string& error, bool args_have_line_feed) {
    return !error.empty() && (args_have_line_feed || error.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    bool line_feed = false;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
            line_feed = line_feed || data[i] == '\n';
        }
    }
    if (size == 0) args.clear();

    kro::cli::Invocation invocation;
    std::string error;
    if (kro::cli::ParseInvocation(args, invocation, error)) {
        FUZZ_CHECK(invocation.affix < kro::tools::kAffixCount);
    } else {
        FUZZ_CHECK(OneLine(error, line_feed));
    }

    kro::sim::SimOptions options;
    error.clear();
    if (kro::sim::ParseSimOptions(args, options, error)) {
        FUZZ_CHECK(!options.port.empty());
    } else {
        FUZZ_CHECK(OneLine(error, line_feed));
    }

    kro::spy::SpyOptions spy;
    error.clear();
    if (kro::spy::ParseSpyOptions(args, spy, error)) {
        FUZZ_CHECK(!spy.host_port.empty() && !spy.reader_port.empty() && spy.host_port != spy.reader_port);
    } else {
        FUZZ_CHECK(OneLine(error, line_feed));
    }
    return 0;
}
