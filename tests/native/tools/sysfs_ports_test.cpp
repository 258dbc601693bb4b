// kro's Linux port listing read from a sysfs tree laid out as the kernel
// lays it out: a USB adapter, a legacy UART behind the serial core's own
// devices, a tty with no device at all.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kro/sysfs_ports.h"

namespace {

namespace fs = std::filesystem;
using namespace kro::cli;

// Builds a small imitation of the sysfs tree in a temporary folder and checks what sysfs::Describe
// reads from it for several kinds of port. File, Device and Tty lay down attributes, device
// folders with driver links, and class entries; root_ ties them together and is passed to Describe
// in place of the real mount point. The name filter and sort order are tested without a tree.
class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; root_ is copied
        // only after that.
        char pattern[] = "/tmp/kro-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    // Links are removed as links and not followed, so the tree's many cross-links do no harm here.
    void TearDown() override { fs::remove_all(root_); }

    void File(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        // Ends with a newline as kernel attributes do. The expected values have none, so Describe
        // has to strip it.
        std::ofstream(root_ + "/" + path) << text << "\n";
    }
    // A device folder with its driver, as bus/BUS/drivers/DRIVER.
    void Device(const std::string& path, const std::string& bus, const std::string& driver) {
        fs::create_directories(root_ + "/" + path);
        fs::create_directories(root_ + "/bus/" + bus + "/drivers/" + driver);
        // The driver's name appears only as the last part of this link's target.
        fs::create_directory_symlink(root_ + "/bus/" + bus + "/drivers/" + driver, root_ + "/" + path + "/driver");
    }
    void Tty(const std::string& tty, const std::string& device) {
        fs::create_directories(root_ + "/class/tty/" + tty);
        // An empty device leaves the class entry without its link, as for ttyS9.
        if (!device.empty()) fs::create_directory_symlink(root_ + "/" + device, root_ + "/class/tty/" + tty + "/device");
    }

    std::string root_;
};

TEST_F(SysfsTree, DescribesEachKindOfPort) {
    // The identifying attributes lie here, two levels above the tty's own device folder, so they
    // are found only by climbing from it.
    const std::string usb = "devices/pci0000:00/usb1/1-1";
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A12345"}}) {
        File(usb + "/" + name, text);
    }
    Device(usb + "/1-1:1.0", "usb", "usb");
    Device(usb + "/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    Tty("ttyUSB0", usb + "/1-1:1.0/ttyUSB0");
    // Three nested devices, each with a driver. The inner two belong to the serial-base bus and
    // must be passed over, so that "serial" is reported rather than "port" or "ctrl".
    Device("devices/pnp0/00:00", "pnp", "serial");
    Device("devices/pnp0/00:00/00:00:0", "serial-base", "ctrl");
    Device("devices/pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
    Tty("ttyS0", "devices/pnp0/00:00/00:00:0/00:00:0.0");
    Tty("ttyS9", "");

    const struct {
        const char* tty;
        PortEntry expected;
    } cases[] = {
        {"ttyUSB0", {"/dev/ttyUSB0", "FTDI FT232R USB UART", "ftdi_sio", "0403:6001", "A12345"}},
        {"ttyS0", {"/dev/ttyS0", "", "serial", "", ""}},
        {"ttyS9", {"/dev/ttyS9", "", "", "", ""}},
        {"ttyACM0", {"/dev/ttyACM0", "", "", "", ""}},  // not in sysfs at all
    };
    for (const auto& c : cases) {
        const PortEntry got = sysfs::Describe(root_, c.tty);
        EXPECT_EQ(got.port, c.expected.port) << c.tty;
        EXPECT_EQ(got.description, c.expected.description) << c.tty;
        EXPECT_EQ(got.device, c.expected.device) << c.tty;
        EXPECT_EQ(got.usb_id, c.expected.usb_id) << c.tty;
        EXPECT_EQ(got.serial, c.expected.serial) << c.tty;
    }
}

// The filter drops "tty1", "console" and the numberless "ttyS". Numbers compare by value, so ttyS2
// comes before ttyS10, which plain string order would reverse.
TEST(SysfsNames, SerialNamesInNaturalOrder) {
    std::vector<std::string> names = {"ttyS10", "tty1", "ttyUSB1", "ttyS2", "ttyACM0", "console", "ttyS", "ttyUSB0", "ttyAMA0"};
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !sysfs::IsSerialName(n); }), names.end());
    std::sort(names.begin(), names.end(), sysfs::PortBefore);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyAMA0", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB1"}));
}

}  // namespace
