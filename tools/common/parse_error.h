// Argument parsing in the tools reports its error as one line of text.
#pragma once

#include <string>
#include <utility>

namespace kro::tools {

// Stores the message for the caller to print and gives false, so a parser
// can `return Fail(error, "...")`.
inline bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace kro::tools
