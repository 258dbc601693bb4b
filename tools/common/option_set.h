// One level of a tool's options, read by CLI11: kro's session options, those
// of a batch line or of one command, kro-sim's and kro-spy's. Pure.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kro::tools {

// --name VALUE and --name=VALUE alike; a value option given without its value
// reads as empty. Every word it does not know comes back in its order, for
// the caller's own grammar: positional values, and affix TEXT that may
// itself look like an option ("-->", "--x=1").
class OptionSet {
public:
    using Args = std::vector<std::string>;

    // until_command: stop at the first word that is not an option (the
    // command), leaving it and all after it for the command.
    explicit OptionSet(bool until_command);

    // names: blank-separated options that take a value, then the flags.
    void Declare(const std::string& value_names, const std::string& flag_names);

    // The words CLI11 did not take go to rest; false with CLI11's one line
    // on a word it refuses (a flag given a value it cannot read).
    bool Read(const Args& args, Args& rest, std::string& error);

    bool given(const std::string& name) const { return app_.count(name) > 0; }
    const std::string& value(const std::string& name) { return values_[name]; }
    bool flag(const std::string& name) { return flags_[name]; }

private:
    const bool until_command_;
    CLI::App app_;
    std::map<std::string, std::string> values_;  // a map: CLI11 keeps pointers to its values
    std::map<std::string, bool> flags_;
};

// True for a word that has the form of an option ("-x", "--name").
inline bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

}  // namespace kro::tools
