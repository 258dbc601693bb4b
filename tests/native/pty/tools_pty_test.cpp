// kro-sim and kro-spy as built natively, on pty pairs: the frames they
// answer and pass on, a key typed at kro-sim, a line that hangs up, the
// ports they refuse with their exit codes, line speeds no standard table
// holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "pty_rig.h"

namespace {

using kro::test::Bytes;
using kro::test::Child;
using kro::test::PtyPair;
using kro::test::SocatPair;
using kro::test::TempFolder;

const Bytes kHardwareVersion = {0x1B, 0x42, 0x00, 0x00, 0x00, 0x5D, 0x0D};
const Bytes kFirmwareVersion = {0x1B, 0x42, 0x01, 0x00, 0x00, 0x5E, 0x0D};

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool Contains(const Bytes& bytes, const std::string& text) {
    return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

constexpr int kStartMs = 5000;

TEST(KroSimNative, AnswersEachFrameOnAPty) {
    PtyPair line;
    Child sim({KRO_SIM, "--port", line.device(), "--hw-version", "HW\\x01 native", "--trace"});
    ASSERT_TRUE(sim.WaitFor("serving " + line.device(), kStartMs)) << sim.output();
    const struct {
        const char* what;
        Bytes frame;
        Bytes answer;
    } cases[] = {
        {"hardware version, escapes kept", kHardwareVersion, BytesOf(std::string("HW\x01 native"))},
        {"firmware version", kFirmwareVersion, BytesOf("4QN7-3.2")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(line.Write(c.frame));
        EXPECT_EQ(line.Read(2000), c.answer) << c.what << "\n" << sim.output();
    }
    EXPECT_TRUE(sim.WaitFor("1B 42 01 00 00 5E 0D  firmware version", 2000)) << sim.output();
}

TEST(KroSimNative, SendsATypedKeyAndSaysWhenTheLineHangsUp) {
    PtyPair line;
    Child sim({KRO_SIM, "--port", line.device(), "--key", ""});
    ASSERT_TRUE(sim.WaitFor("Ctrl-C stops", kStartMs)) << sim.output();
    ASSERT_TRUE(line.Write({}));  // the test lets go of the line's device
    sim.Type("KEY42\n");
    EXPECT_TRUE(Contains(line.Read(2000), "KEY42")) << sim.output();
    EXPECT_TRUE(sim.WaitFor("key presented: sending", 2000)) << sim.output();
    line.CloseMaster();
    EXPECT_TRUE(sim.WaitFor("lost the link on " + line.device(), 2000)) << sim.output();
}

// A line that goes away and comes back under the same name (socat's pair
// ended and made again): kro-sim says so once each way and answers again.
TEST(KroSimNative, ServesAgainWhenTheLineComesBack) {
    TempFolder folder;
    auto line = std::make_unique<SocatPair>(folder.path());
    ASSERT_TRUE(line->ready());
    Child sim({KRO_SIM, "--port", line->second(), "--trace"});
    ASSERT_TRUE(sim.WaitFor("serving", kStartMs)) << sim.output();
    line.reset();
    ASSERT_TRUE(sim.WaitFor("lost the link on " + folder.path() + "/second", 2000)) << sim.output();
    line = std::make_unique<SocatPair>(folder.path());
    ASSERT_TRUE(line->ready());
    ASSERT_TRUE(sim.WaitFor("the link on " + folder.path() + "/second is back", 3000)) << sim.output();
    const int host = open(line->first().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    ASSERT_EQ(write(host, kFirmwareVersion.data(), kFirmwareVersion.size()), 7);
    EXPECT_TRUE(sim.WaitFor("firmware version", 2000)) << sim.output();
    close(host);
    EXPECT_EQ(sim.output().find("lost the link", sim.output().find("is back")), std::string::npos) << sim.output();
}

// Each refused start: its exit code and the words for the cause.
TEST(ToolsNative, RefusedPortsAndUsageGiveTheirExitCodes) {
    PtyPair held;
    Child holder({KRO_SIM, "--port", held.device()});
    ASSERT_TRUE(holder.WaitFor("serving", kStartMs)) << holder.output();
    PtyPair spare;
    const struct {
        std::vector<std::string> argv;
        int exit_code;
        std::string says;
    } cases[] = {
        {{KRO_SIM, "--port", "ttyKRO-NOT-THERE"}, 3, "kro-sim: cannot open ttyKRO-NOT-THERE: no such port"},
        {{KRO_SIM, "--port", "/dev/null"}, 3, "kro-sim: cannot open /dev/null: the port does not open"},
        {{KRO_SIM, "--port", held.device()}, 3, "in use by another program"},
        {{KRO_SIM}, 2, "kro-sim: no port given"},
        {{KRO_SPY, "--host", spare.device(), "--reader", held.device()}, 3, "kro-spy: cannot open " + held.device() + ": in use"},
        {{KRO_SPY, "--host", spare.device()}, 2, "see 'kro-spy --help'"},
    };
    for (const auto& c : cases) {
        Child tool(c.argv);
        EXPECT_EQ(tool.Wait(kStartMs), c.exit_code) << c.argv.back() << "\n" << tool.output();
        EXPECT_NE(tool.output().find(c.says), std::string::npos) << tool.output();
    }
}

// Ctrl-C (SIGINT) and SIGTERM end either tool at once, as Ctrl-C does on Windows.
TEST(ToolsNative, CtrlCAndTermStopThem) {
    for (const int signal : {SIGINT, SIGTERM}) {
        PtyPair line;
        Child sim({KRO_SIM, "--port", line.device()});
        ASSERT_TRUE(sim.WaitFor("serving", kStartMs)) << sim.output();
        sim.Signal(signal);
        EXPECT_EQ(sim.Wait(2000), 128 + signal) << sim.output();
        PtyPair host, reader;
        Child relay({KRO_SPY, "--host", host.device(), "--reader", reader.device()});
        ASSERT_TRUE(relay.WaitFor("watching the line", kStartMs)) << relay.output();
        relay.Signal(signal);
        EXPECT_EQ(relay.Wait(2000), 128 + signal) << relay.output();
    }
}

// kro-spy in the line between the test (the host) and kro-sim: each byte
// passed on both ways and decoded, at speeds and parities of every kind.
TEST(KroSpyNative, RelaysAndDecodesBetweenHostAndReader) {
    const struct {
        const char* baud;
        const char* parity;
    } cases[] = {{"115200", "None"}, {"250000", "Even"}, {"9600", "Odd"}};
    for (const auto& c : cases) {
        TempFolder folder;
        SocatPair reader_line(folder.path());
        ASSERT_TRUE(reader_line.ready());
        PtyPair host_line;
        Child sim({KRO_SIM, "--port", reader_line.second()});
        ASSERT_TRUE(sim.WaitFor("serving", kStartMs)) << sim.output();
        const std::string jsonl = folder.path() + "/events.jsonl";
        Child spy({KRO_SPY, "--host", host_line.device(), "--reader", reader_line.first(), "--baud", c.baud, "--parity", c.parity,
                   "--jsonl", jsonl});
        ASSERT_TRUE(spy.WaitFor(std::string("watching the line") , kStartMs)) << spy.output();
        EXPECT_NE(spy.output().find(std::string("(") + c.baud + " baud)"), std::string::npos) << spy.output();
        ASSERT_TRUE(host_line.Write(kHardwareVersion));
        EXPECT_EQ(host_line.Read(2000), BytesOf("KRO-HW 2.1")) << c.baud << "\n" << spy.output() << sim.output();
        EXPECT_TRUE(spy.WaitFor("KRO-HW 2.1", 2000)) << spy.output();
    }
}

}  // namespace
