// Linux only: termios2 (asm/termbits.h), which cannot be included beside
// <termios.h>, so it has this file to itself.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "common/line_speed.h"

namespace kro::tools {

bool SetLineSpeed(int fd, uint32_t baud) {
    struct termios2 line {};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    line.c_cflag = (line.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &line) == 0;
}

}  // namespace kro::tools
