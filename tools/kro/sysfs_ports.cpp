// What sysfs says of a serial port, read the way Linux port listers read it.
#include "kro/sysfs_ports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace kro::cli::sysfs {
namespace {

// What sysfs says of a file of the device's folder, its line end removed.
std::string SysfsText(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// The folders of a tty's device in sysfs, from the device itself up to the root.
std::vector<std::string> DeviceFolders(const std::string& sys_root, const std::string& tty) {
    std::vector<std::string> folders;
    char root[PATH_MAX], resolved[PATH_MAX];
    if (realpath(sys_root.c_str(), root) == nullptr || realpath((sys_root + "/class/tty/" + tty + "/device").c_str(), resolved) == nullptr) {
        return folders;
    }
    const size_t root_size = std::string(root).size();
    for (std::string folder = resolved; folder.size() > root_size; folder = folder.substr(0, folder.rfind('/'))) folders.push_back(folder);
    return folders;
}

// The USB device above a tty: the first folder that has idVendor, or empty.
std::string UsbDeviceFolder(const std::string& sys_root, const std::string& tty) {
    for (const std::string& folder : DeviceFolders(sys_root, tty)) {
        struct stat info {};
        if (stat((folder + "/idVendor").c_str(), &info) == 0) return folder;
    }
    return "";
}

// The driver that serves the port ("ftdi_sio", "cdc_acm", "serial"), passing
// over the serial core's own devices (its "port" and "ctrl" drivers).
std::string DriverName(const std::string& sys_root, const std::string& tty) {
    for (const std::string& folder : DeviceFolders(sys_root, tty)) {
        char driver[PATH_MAX];
        const ssize_t length = readlink((folder + "/driver").c_str(), driver, sizeof driver - 1);
        if (length <= 0) continue;
        const std::string link(driver, static_cast<size_t>(length));
        if (link.find("/serial-base/") == std::string::npos) return link.substr(link.rfind('/') + 1);
    }
    return "";
}

}  // namespace

bool IsSerialName(const std::string& name) {
    static const char* const kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "ttyXRUSB", "ttymxc", "ttySAC", "rfcomm"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](const char* prefix) {
        const std::string p = prefix;
        return name.size() > p.size() && name.compare(0, p.size(), p) == 0;
    });
}

bool PortBefore(const std::string& a, const std::string& b) {
    const size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
    const std::string pa = a.substr(0, da), pb = b.substr(0, db);
    if (pa != pb) return pa < pb;
    const long na = da == std::string::npos ? -1 : std::strtol(a.c_str() + da, nullptr, 10);
    const long nb = db == std::string::npos ? -1 : std::strtol(b.c_str() + db, nullptr, 10);
    return na != nb ? na < nb : a < b;
}

PortEntry Describe(const std::string& sys_root, const std::string& tty) {
    PortEntry entry;
    entry.port = "/dev/" + tty;
    entry.device = DriverName(sys_root, tty);
    const std::string usb = UsbDeviceFolder(sys_root, tty);
    if (usb.empty()) return entry;
    const std::string maker = SysfsText(usb + "/manufacturer"), product = SysfsText(usb + "/product");
    entry.description = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
    entry.usb_id = SysfsText(usb + "/idVendor") + ":" + SysfsText(usb + "/idProduct");
    entry.serial = SysfsText(usb + "/serial");
    return entry;
}

}  // namespace kro::cli::sysfs
