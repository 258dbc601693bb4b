// kro-sim and kro-spy as built natively, on pty pairs: the frames they
// answer and pass on, a key typed at kro-sim, a line that hangs up or goes
// away and comes back, a frame cut short, the ports they refuse with their
// exit codes, line speeds no standard table holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kro_rig.h"

namespace {

using kro::test::Bytes;
using kro::test::Child;
using kro::test::Count;
using kro::test::KroRig;
using kro::test::Pause;
using kro::test::kStartMs;
using kro::test::RunResult;
using kro::test::PtyPair;
using kro::test::SocatPair;
using kro::test::TempFolder;

const Bytes kHardwareVersion = {0x1B, 0x42, 0x00, 0x00, 0x00, 0x5D, 0x0D};
const Bytes kFirmwareVersion = {0x1B, 0x42, 0x01, 0x00, 0x00, 0x5E, 0x0D};

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool Contains(const Bytes& bytes, const std::string& text) {
    return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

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

class KroSimLink : public KroRig {};

// A line that goes away and comes back under the same name (socat's pair
// ended and made again): kro-sim says so once each way, waits without
// spinning, and answers again.
TEST_F(KroSimLink, TheVirtualReaderWaitsOutALostLinkAndServesItsReturn) {
    ASSERT_EQ(Kro({"info"}).exit_code, 0);
    line_.Down();
    ASSERT_TRUE(Sim().WaitFor("lost the link on " + sim_port(), 5000)) << Sim().output();
    // Waiting, not spinning: next to no processor time over two seconds.
    const double before = Sim().CpuSeconds();
    Pause(2000);
    const double used = Sim().CpuSeconds() - before;
    // (Its start may take less than one clock tick of the system's count, so 0 is a reading.)
    EXPECT_GE(before, 0.0) << "the processor time of a running program is read";
    EXPECT_LT(used, 0.3) << "seconds of processor time while the link was down";
    ASSERT_TRUE(line_.Up());
    ASSERT_TRUE(Sim().WaitFor("the link on " + sim_port() + " is back", 5000)) << Sim().output();
    const RunResult info = Kro({"info"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("hardware: KRO-HW 2.1"), std::string::npos) << info.out;
    EXPECT_EQ(Count(Sim().output(), "lost the link"), 1u) << Sim().output();
}

// Stray bytes that begin a long affix set, then silence: the virtual reader
// drops them and answers the next query as such, as a real receiver does.
TEST_F(KroSimLink, TheVirtualReaderDropsAFrameCutShort) {
    ASSERT_EQ(Kro({"status", "set", "0x33"}).exit_code, 0);
    const int port = open(host().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    const uint8_t stray[] = {0x1B, 0x42, 0x21, 0xFF};
    EXPECT_EQ(write(port, stray, sizeof stray), static_cast<ssize_t>(sizeof stray));
    close(port);
    ASSERT_TRUE(Sim().WaitFor("dropped 1B 42 21 FF (frame cut short)", 3000)) << Sim().output();
    const RunResult status = Kro({"status", "get"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("status: 0x33"), std::string::npos) << status.out;
    const RunResult pre = Kro({"affix", "get", "pre"});  // the stray length byte set nothing
    EXPECT_EQ(pre.exit_code, 0) << pre.err;
    EXPECT_EQ(pre.out.find("(255 bytes)"), std::string::npos) << pre.out;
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
