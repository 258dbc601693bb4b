// A tool's main body, run so that an exception nobody expected ends the
// program with one line on its error stream and exit code 1, never an abort.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace kro::tools {

// Prints "PROGRAM: unexpected error: WHAT" and gives 1.
inline int UnexpectedError(const char* program, const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: unexpected error: %s\n", program, what);
    std::fflush(stderr);
    return 1;
}

template <typename Body>
int GuardedMain(const char* program, Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        return UnexpectedError(program, error.what());
    } catch (...) {
        return UnexpectedError(program, "unknown exception");
    }
}

// The main of a tool that takes options and then runs: "--help" alone
// prints the usage, "--version" alone the version; a bad option gives
// "PROGRAM: ERROR", "see 'PROGRAM --help'" and exit 2, as kro does.
template <typename Options, typename Parse, typename Run>
int OptionsMain(const char* program, int argc, char** argv, const char* usage, Parse&& parse, Run&& run) {
    return GuardedMain(program, [&] {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
            if (args[0] == "--help") std::printf("%s", usage);
            if (args[0] == "--version") std::printf("%s %s\n", program, KRO_TOOLS_VERSION);
            return 0;
        }
        Options options;
        std::string error;
        if (!parse(args, options, error)) {
            std::fprintf(stderr, "%s: %s\nsee '%s --help'\n", program, error.c_str(), program);
            return 2;
        }
        return run(options);
    });
}

}  // namespace kro::tools
