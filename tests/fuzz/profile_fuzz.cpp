// kro's reader profiles and batch lines on any text: a profile is taken
// whole, with every string the reader can hold, or refused in one line that
// names what is wrong; a profile taken survives its own dump.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kro/kro_cli.h"
#include "kro/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    kro::profile::Profile profile;
    std::string error;
    if (kro::profile::ParseProfile(text, profile, error)) {
        kro::profile::Settings settings;
        for (size_t i = 0; i < kro::tools::kAffixCount; ++i) {
            if (!profile.affixes[i]) continue;
            FUZZ_CHECK(profile.affixes[i]->size() <= kro::tools::kMaxAffixLength);
            settings.affixes[i] = *profile.affixes[i];
        }
        kro::profile::Profile again;
        FUZZ_CHECK(kro::profile::ParseProfile(kro::profile::DumpProfile(settings), again, error));
        for (size_t i = 0; i < kro::tools::kAffixCount; ++i) FUZZ_CHECK(again.affixes[i] == settings.affixes[i]);
    } else {
        FUZZ_CHECK(error.rfind("profile: ", 0) == 0 && error.find('\n') == std::string::npos);
    }

    // The same text as one line of a batch for `kro run`.
    const std::string line = text.substr(0, text.find('\n'));
    std::vector<std::string> words;
    if (kro::cli::SplitBatchLine(line, words, error) && !words.empty()) {
        kro::cli::Invocation session, command;
        session.port = "COM1";
        if (kro::cli::ParseBatchCommand(words, session, command, error)) {
            FUZZ_CHECK(command.port == "COM1");
            FUZZ_CHECK(command.row->session == kro::cli::SessionUse::kLibrary);
        }
    }
    return 0;
}
