// The state-file loader: any text is read or refused with a message, and
// what it reads is written back as text that reads to the same settings.
#include <string>

#include "fuzz_check.h"
#include "reader/settings_file.h"

using kro::reader::ParseSettingsText;
using kro::reader::ReaderSettings;
using kro::reader::SettingsText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReaderSettings settings;
    std::string error;
    if (!ParseSettingsText(text, settings, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string saved = SettingsText(settings);
    ReaderSettings reloaded;
    std::string reload_error;
    FUZZ_CHECK(ParseSettingsText(saved, reloaded, reload_error));
    FUZZ_CHECK(reloaded == settings);
    FUZZ_CHECK(SettingsText(reloaded) == saved);
    return 0;
}
