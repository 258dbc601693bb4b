// Text forms of bytes for the command-line tools: C-style escapes, hex,
// numbers and JSON strings. Pure: tested natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kro::text {

using Bytes = std::vector<uint8_t>;

// C-style escapes: \r \n \t \0 \a \b \f \v \e \\ \" \' \?, \xH or \xHH,
// and octal \N to \NNN. On a bad escape, returns false and names it in
// error; out is then unspecified.
bool ParseEscaped(std::string_view text, Bytes& out, std::string& error);

// Hex byte pairs, optionally separated by spaces, e.g. "1B42" or "1B 42".
bool ParseHex(std::string_view text, Bytes& out, std::string& error);

// A whole number in decimal or with a 0x prefix in hex, from 0 to max.
bool ParseNumber(std::string_view text, uint32_t max, uint32_t& out, std::string& error);

// "0x5F"
std::string Hex2(uint8_t byte);
// "1B 42 0D"; empty for no bytes.
std::string HexString(const Bytes& bytes);
// The bytes with C-style escapes for anything but printable ASCII, and for
// backslash and double quote, so that ParseEscaped gives them back.
std::string Escaped(const Bytes& bytes);
// True when every byte is printable ASCII (a space included).
bool AllPrintable(const Bytes& bytes);

}  // namespace kro::text
