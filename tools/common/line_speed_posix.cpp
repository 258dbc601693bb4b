// The speeds POSIX names; others are refused with EINVAL. (macOS takes any
// speed through its IOSSIOSPEED ioctl, which a macOS build would add here.)
#include <termios.h>

#include <cerrno>

#include "common/line_speed.h"

namespace kro::tools {

bool SetLineSpeed(int fd, uint32_t baud) {
    static const struct {
        uint32_t baud;
        speed_t speed;
    } kSpeeds[] = {{50, B50},     {75, B75},     {110, B110},   {134, B134},   {150, B150},     {200, B200},
                   {300, B300},   {600, B600},   {1200, B1200}, {1800, B1800}, {2400, B2400},   {4800, B4800},
                   {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
    for (const auto& known : kSpeeds) {
        if (known.baud != baud) continue;
        termios line{};
        if (tcgetattr(fd, &line) != 0) return false;
        cfsetispeed(&line, known.speed);
        cfsetospeed(&line, known.speed);
        return tcsetattr(fd, TCSANOW, &line) == 0;
    }
    errno = EINVAL;
    return false;
}

}  // namespace kro::tools
