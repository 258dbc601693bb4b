// What the Linux side of a pty reports of its line settings. Wine reads a
// pty's parity back as none, so the termios flags are asked of stty.
#pragma once

#include <string>

namespace kro::test {

struct TtySettings {
    bool ok = false;
    unsigned long speed = 0;
    bool parodd = false;
};

// Reads the settings of the Unix tty at path (KRO_HOST_TTY for the host's side).
TtySettings ReadTty(const std::string& unix_path);

}  // namespace kro::test
