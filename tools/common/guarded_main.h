// A tool's main body, run so that an exception nobody expected ends the
// program with one line on its error stream and exit code 1, never an abort.
#pragma once

#include <cstdio>
#include <exception>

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

}  // namespace kro::tools
