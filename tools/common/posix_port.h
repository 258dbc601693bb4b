// A serial device opened the way every tool opens one on POSIX: for this
// program alone, raw, at a line it sets (serial_link_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kro::tools {

// "ttyUSB0" is the device /dev/ttyUSB0; a name with a slash is a path.
std::string DevicePath(const std::string& name);

// Opens the device non-blocking, held for this program alone (TIOCEXCL and
// an advisory lock, as Windows opens a COM port for one handle); its fd,
// or -1 with errno set. A file that is no terminal is refused (ENOTTY).
int OpenExclusive(const std::string& name);

// Raw 8-bit bytes, no flow control; with a baud also 8N1 and the parity
// (0 None, 1 Odd, 2 Even). False with errno set.
bool ApplyLine(int fd, uint32_t baud, uint8_t parity);

// Writes all of bytes to the non-blocking fd, waiting for room in poll(),
// the whole write bounded by limit_ms as a Windows port's total write
// time-out bounds it. False with errno set: ETIMEDOUT when the bound
// passed, EIO when the line hung up.
bool WriteWithin(int fd, const uint8_t* bytes, size_t size, uint32_t limit_ms);

}  // namespace kro::tools
