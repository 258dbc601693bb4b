// What Linux's sysfs says of a serial port: its driver and, for a USB
// port, the maker, product, vendor:product and serial number. Read under a
// root folder ("/sys"), so that a test can lay out a tree of its own.
#pragma once

#include <string>

#include "kro/kro_os.h"

namespace kro::cli::sysfs {

// The names under /dev that serial ports go by: ttyS*, ttyUSB*, ttyACM* and the like.
bool IsSerialName(const std::string& name);
// Natural order: ttyS2 before ttyS10.
bool PortBefore(const std::string& a, const std::string& b);
// The entry of /dev/TTY, from SYS_ROOT/class/tty/TTY/device and the folders above it.
PortEntry Describe(const std::string& sys_root, const std::string& tty);

}  // namespace kro::cli::sysfs
