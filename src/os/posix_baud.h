// Any baud the driver takes, standard or not: the one part of the POSIX
// backend that POSIX itself does not cover (its speed constants stop at a
// few standard rates). Each system has its own file: posix_baud_linux.cpp
// (termios2 with BOTHER).
#pragma once

#include <cstdint>

namespace kro::os {

// Sets both directions of the open terminal fd to baud; false, with errno
// set, when the driver refuses it.
bool ApplyBaud(int fd, uint32_t baud);

// The output baud of the open terminal fd; 0 when it cannot be read.
uint32_t ReadBaud(int fd);

}  // namespace kro::os
