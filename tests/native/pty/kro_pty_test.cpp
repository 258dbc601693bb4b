// kro as built natively, against kro-sim on pty pairs joined by socat: the
// session commands, the firmware update, the refusals with their exit
// codes, and Ctrl-C (SIGINT, SIGTERM) as on Windows.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "pty_rig.h"

namespace {

using kro::test::Child;
using kro::test::PtyPair;
using kro::test::SocatPair;
using kro::test::TempFolder;

constexpr int kStartMs = 5000;

// A line with kro-sim serving its far end; kro opens host().
class KroAgainstSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line_.ready());
        ASSERT_TRUE(sim_.WaitFor("serving", kStartMs)) << sim_.output();
    }
    const std::string& host() const { return line_.first(); }

    TempFolder folder_;
    SocatPair line_{folder_.path()};
    Child sim_{{KRO_SIM, "--port", line_.second(), "--hw-version", "HW native"}};
};

TEST_F(KroAgainstSim, SessionCommandsGiveTheReadersAnswers) {
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"info", "--port", host()}, "hardware: HW native\nfirmware: 4QN7-3.2\n"},
        {{"--port", host(), "status", "get", "--json"}, "{\"command\":\"status\",\"result\":0,\"action\":\"get\",\"value\":0}\n"},
        {{"read-id", "--port", host()}, "ID: 30 41 31 42 32 43 33 44 34 45 35 46 \"0A1B2C3D4E5F\" (12 bytes)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KRO};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child kro(argv);
        EXPECT_EQ(kro.Wait(kStartMs), 0) << c.args[0] << "\n" << kro.output();
        EXPECT_EQ(kro.output(), c.output);
    }
}

TEST_F(KroAgainstSim, FirmwareUpdateSendsTheWholeImage) {
    Child kro({KRO, "--port", host(), "fw-update", KRO_SAMPLE_IMAGE});
    ASSERT_TRUE(kro.WaitFor("fw-update:", kStartMs)) << kro.output();
    // One Ctrl-C during an update is refused; the update goes on.
    kro.Signal(SIGINT);
    EXPECT_EQ(kro.Wait(60000), 0) << kro.output();
    EXPECT_NE(kro.output().find("kro: Ctrl-C refused"), std::string::npos) << kro.output();
    EXPECT_NE(kro.output().find("fw-update: done in"), std::string::npos) << kro.output();
    EXPECT_TRUE(sim_.WaitFor("firmware update finished: 5515 bytes of image", 2000)) << sim_.output();
}

TEST_F(KroAgainstSim, CtrlCAndTermStopListen) {
    for (const int signal : {SIGINT, SIGTERM}) {
        Child kro({KRO, "--port", host(), "listen"});
        ASSERT_TRUE(kro.WaitFor("listening for key IDs", kStartMs)) << kro.output();
        kro.Signal(signal);
        EXPECT_EQ(kro.Wait(3000), 130) << kro.output();
        EXPECT_NE(kro.output().find("kro: listen: stopped by Ctrl-C after 0 IDs"), std::string::npos) << kro.output();
    }
}

// Each refusal: its exit code and the words for the cause.
TEST_F(KroAgainstSim, RefusalsGiveTheirExitCodes) {
    PtyPair silent;  // a line with no reader at its end
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    } cases[] = {
        {{"info", "--port", "ttyKRO-NOT-THERE"}, 3, "kro: cannot open a session on ttyKRO-NOT-THERE at 115200 baud, parity None: no such port"},
        {{"info", "--port", "/dev/null"}, 3, "/dev/null at 115200 baud, parity None: not a serial port"},
        {{"info", "--port", line_.second()}, 3, "in use by another program"},
        {{"info", "--port", silent.device()}, 5, "kro: no reply within 200 ms: is the reader on " + silent.device()},
        {{"ps2", "receive", "--ps2"}, 3, "kro: cannot open a PS/2-mode session (PS/2 mode is not available on this system)"},
        {{"ps2", "receive", "--port", host()}, 1, "ps2 receive: the exchange failed"},
        {{"send", "1B420000005D0D", "--port", host()}, 0, "received: 48 57 20 6E 61 74 69 76 65 \"HW native\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KRO};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child kro(argv);
        EXPECT_EQ(kro.Wait(kStartMs), c.exit_code) << c.args[0] << "\n" << kro.output();
        EXPECT_NE(kro.output().find(c.says), std::string::npos) << kro.output();
    }
}

}  // namespace
