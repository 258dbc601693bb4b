// The reader's saved settings as a small text file, one "name=value" line
// each, strings in C-style escapes:
//   status=0x41
//   uart=0x00
//   idcode=0x12 0x34
//   PostAmble="\r"
// Pure: kro-sim reads and writes the file, the native tests the text.
#pragma once

#include <string>
#include <string_view>

#include "reader/reader_model.h"

namespace kro::reader {

std::string SettingsText(const ReaderSettings& settings);

// Lines not given keep the value settings has; a line that cannot be read
// makes it return false with the line's number and what is wrong in error.
bool ParseSettingsText(std::string_view text, ReaderSettings& settings, std::string& error);

}  // namespace kro::reader
