// Sets a serial line's speed in both directions, any speed the driver takes
// (standard or not), on an open termios device whose other settings are
// already applied. line_speed_linux.cpp (termios2's BOTHER, as the standard
// speeds table has no room for others) or line_speed_posix.cpp (the speeds
// POSIX names, as on macOS). False with errno set when it is refused.
#pragma once

#include <cstdint>

namespace kro::tools {

bool SetLineSpeed(int fd, uint32_t baud);

}  // namespace kro::tools
