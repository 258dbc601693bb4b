// Linux: the baud as a number through termios2, with BOTHER, so a rate
// outside the standard constants (250000, 1000000) is set as it is.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "os/posix_baud.h"

namespace kro::os {

bool ApplyBaud(int fd, uint32_t baud) {
    struct termios2 line {};
    if (ioctl(fd, TCGETS2, &line) != 0) return false;
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &line) == 0;
}

uint32_t ReadBaud(int fd) {
    struct termios2 line {};
    return ioctl(fd, TCGETS2, &line) == 0 ? line.c_ospeed : 0;
}

}  // namespace kro::os
