#include "common/option_set.h"

#include <algorithm>
#include <sstream>

#include "common/parse_error.h"

namespace kro::tools {
namespace {

OptionSet::Args Words(const std::string& names) {
    OptionSet::Args words;
    std::istringstream in(names);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

OptionSet::OptionSet(bool until_command) : until_command_(until_command) {
    app_.set_help_flag();  // each tool prints its own help
    app_.allow_extras();
    app_.prefix_command(until_command);
}

void OptionSet::Declare(const std::string& value_names, const std::string& flag_names) {
    for (const std::string& name : Words(value_names)) {
        app_.add_option(name, values_[name])->expected(0, 1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    for (const std::string& name : Words(flag_names)) app_.add_flag(name, flags_[name]);
}

bool OptionSet::Read(const Args& args, Args& rest, std::string& error) {
    Args words;  // last first, as CLI11 takes them
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
        // CLI11 reads "--name=" as no value and takes the next word in its
        // place; the value typed was empty.
        const bool empty_value = !arg->empty() && arg->back() == '=' && values_.count(arg->substr(0, arg->size() - 1)) > 0;
        if (empty_value) words.emplace_back();
        words.push_back(empty_value ? arg->substr(0, arg->size() - 1) : *arg);
    }
    try {
        app_.parse(words);
    } catch (const CLI::ParseError& refused) {
        return Fail(error, refused.what());
    }
    rest = app_.remaining();
    // "--" ends a command's options: the words after it are all its own,
    // such as an affix TEXT "--hex". CLI11 hands the marker on with them.
    const auto marker = std::find(rest.begin(), rest.end(), "--");
    if (!until_command_ && marker != rest.end()) rest.erase(marker);
    return true;
}

}  // namespace kro::tools
