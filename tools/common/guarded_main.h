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

// The main of a tool that takes options and then runs: "--help" alone prints
// the usage; a bad option gives "PROGRAM: ERROR", the usage and exit 2.
template <typename Options, typename Parse, typename Run>
int OptionsMain(const char* program, int argc, char** argv, const char* usage, Parse&& parse, Run&& run) {
    return GuardedMain(program, [&] {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && args[0] == "--help") {
            std::printf("%s", usage);
            return 0;
        }
        Options options;
        std::string error;
        if (!parse(args, options, error)) {
            std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), usage);
            return 2;
        }
        return run(options);
    });
}

}  // namespace kro::tools
