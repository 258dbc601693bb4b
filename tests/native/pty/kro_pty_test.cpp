// kro as built natively, against kro-sim on pty pairs joined by socat: every
// command's output, its JSON, the usage errors, the exit codes and the words
// for their causes, and Ctrl-C (SIGINT, SIGTERM) as on Windows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kro_rig.h"

namespace {

using kro::test::Child;
using kro::test::CommandCase;
using kro::test::KroRig;
using kro::test::kStartMs;
using kro::test::PtyPair;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::operator+;
using kro::test::Pause;
using Json = nlohmann::json;

const std::string kMissingPort = "ttyKRO-NOT-THERE";

// kro-sim with a hardware version of the test's own.
class KroAgainstSim : public KroRig {
protected:
    void SetUp() override { StartSim({"--hw-version", "HW native"}); }
};

class KroCommands : public KroRig {
protected:
    // The reader's answer when nothing answers on host().
    std::string NoReply() const { return "no reply within 200 ms: is the reader on " + host() + " at 115200 baud? (try kro find)"; }
};

// The usage text with the word after "--port " as PORT: the same on every
// system but for how a port is named.
std::string Usage(std::string text) {
    for (size_t at = text.find("--port "); at != std::string::npos; at = text.find("--port ", at + 1)) {
        const size_t word = at + 7, end = text.find_first_of(" \n", word);
        text.replace(word, end - word, "PORT");
    }
    return text;
}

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
        Child kro(std::vector<std::string>{KRO} + c.args);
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
    EXPECT_TRUE(sim_->WaitFor("firmware update finished: 5515 bytes of image", 2000)) << sim_->output();
}

// Ctrl-C (SIGINT) and SIGTERM stop listen, alone or in a batch, which says
// how many of its commands ran; both exit 130.
TEST_F(KroAgainstSim, CtrlCAndTermStopListenAndABatch) {
    const std::string batch = Path("batch.txt");
    kro::test::WriteFile(batch, "status get\nlisten --timeout 20\nstatus get\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> says;
    } cases[] = {
        {{"listen"}, {"kro: listen: stopped by Ctrl-C after 0 IDs\n"}},
        {{"run", batch}, {"status: 0x00\n", "kro: listen: stopped by Ctrl-C after 0 IDs\n", "kro: run: stopped by Ctrl-C; 2 commands ran\n"}},
    };
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const auto& c : cases) {
            Child kro(std::vector<std::string>{KRO, "--port", host()} + c.args);
            ASSERT_TRUE(kro.WaitFor("listening for key IDs", kStartMs)) << kro.output();
            kro.Signal(signal);
            EXPECT_EQ(kro.Wait(3000), 130) << kro.output();
            for (const std::string& line : c.says) EXPECT_EQ(kro::test::Count(kro.output(), line), 1u) << line << "\n" << kro.output();
        }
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
        {{"info", "--port", kMissingPort}, 3, "kro: cannot open a session on " + kMissingPort + " at 115200 baud, parity None: no such port"},
        {{"info", "--port", "/dev/null"}, 3, "/dev/null at 115200 baud, parity None: not a serial port"},
        {{"info", "--port", sim_port()}, 3, "in use by another program"},
        {{"info", "--port", silent.device()}, 5, "kro: no reply within 200 ms: is the reader on " + silent.device()},
        {{"ps2", "receive", "--ps2"}, 3, "kro: cannot open a PS/2-mode session (PS/2 mode is not available on this system)"},
        {{"ps2", "receive", "--port", host()}, 1, "ps2 receive: the exchange failed"},
        {{"ps2", "send", "01", "--port", host()}, 1, "needs a PS/2-mode session"},
        {{"send", "1B420000005D0D", "--port", host()}, 0, "received: 48 57 20 6E 61 74 69 76 65 \"HW native\""},
    };
    for (const auto& c : cases) {
        Child kro(std::vector<std::string>{KRO} + c.args);
        EXPECT_EQ(kro.Wait(kStartMs), c.exit_code) << c.args[0] << "\n" << kro.output();
        EXPECT_NE(kro.output().find(c.says), std::string::npos) << kro.output();
    }
}

TEST_F(KroCommands, EveryCommandAgainstTheVirtualReader) {
    std::vector<CommandCase> cases = {
        {{"info"}, 0, "hardware: KRO-HW 2.1\nfirmware: 4QN7-3.2"},
        {{"status", "set", "0x41"}, 0, "status set to 0x41"},
        {{"status", "get"}, 0, "status: 0x41"},
        {{"status", "check", "65"}, 0, "status: 0x41"},
        {{"status", "check", "0x42"}, 1, "kro: status check: the reader reports 0x41, not 0x42\n"},
        {{"uart", "set", "7"}, 0, "uart set to 0x07"},
        {{"uart", "get"}, 0, "uart: 0x07"},
        {{"uart", "check", "8"}, 1, "kro: uart check: the reader reports 0x07, not 0x08\n"},
        {{"idcode", "set", "0x12", "0x34"}, 0, "idcode set to 0x12 0x34"},
        {{"idcode", "get"}, 0, "idcode: 0x12 0x34"},
        {{"idcode", "check", "0x12", "0x34"}, 0, "idcode: 0x12 0x34"},
        {{"idcode", "check", "0x12", "0x35"}, 1, "kro: idcode check: the reader reports 0x12 0x34, not 0x12 0x35\n"},
        {{"read-id"}, 0, "ID: 30 41 31 42 32 43 33 44 34 45 35 46 \"0A1B2C3D4E5F\" (12 bytes)"},
        {{"read-id", "--alt"}, 0, "ID: 30 41 31 42 32 43 33 44 34 45 35 46 0D \"0A1B2C3D4E5F\\r\" (13 bytes)"},
        {{"buzzer"}, 0, "buzzer: frame sent"},
    };
    const char* const which[] = {"pre", "post", "remove"};
    const char* const names[] = {"PreAmble", "PostAmble", "RemoveAmble"};
    for (int ps2 = 0; ps2 < 2; ++ps2) {
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::string(names[i]) + (ps2 ? "PS2" : "");
            std::vector<std::string> set = {"affix", "set", which[i], "<\\x1B>"};
            std::vector<std::string> get = {"affix", "get", which[i]};
            if (ps2) {
                set.push_back("--ps2");
                get.push_back("--ps2");
            }
            cases.push_back({set, 0, name + " set to 3C 1B 3E \"<\\e>\" (3 bytes)"});
            cases.push_back({get, 0, name + ": 3C 1B 3E \"<\\e>\" (3 bytes)"});
        }
    }
    ExpectCommands(cases);
    EXPECT_TRUE(Sim().WaitFor("buzzer: beep", 2000));

    ExpectCommands({{{"affix", "set", "post", "--hex", "0D0A"}, 0, "PostAmble set to 0D 0A \"\\r\\n\" (2 bytes)"},
                    {{"reset-defaults"}, 0, "reset-defaults: frame sent"},
                    {{"status", "get"}, 0, "status: 0x00"},
                    {{"affix", "get", "post"}, 0, "PostAmble: 0D \"\\r\" (1 byte)"}});
    EXPECT_TRUE(Sim().WaitFor("settings restored to their defaults", 2000));
    EXPECT_TRUE(Sim().WaitFor("1B 42 02 00 00 5F 0D  status get, check ok; answer 00", 2000)) << Sim().output();
}

TEST_F(KroCommands, JsonPrintsOneObjectPerResult) {
    Kro({"status", "set", "0x10"});
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* line;
    } cases[] = {
        {{"--json", "status", "get"}, 0, "{\"command\":\"status\",\"result\":0,\"action\":\"get\",\"value\":16}\n"},
        {{"--json", "info"}, 0,
         "{\"command\":\"info\",\"result\":0,\"hardware\":\"KRO-HW 2.1\",\"hardware_hex\":\"4B 52 4F 2D 48 57 20 32 2E 31\","
         "\"firmware\":\"4QN7-3.2\",\"firmware_hex\":\"34 51 4E 37 2D 33 2E 32\"}\n"},
        {{"--json", "read-id"}, 0,
         "{\"command\":\"read-id\",\"result\":0,\"id\":\"0A1B2C3D4E5F\",\"id_hex\":\"30 41 31 42 32 43 33 44 34 45 35 46\"}\n"},
        {{"--json", "affix", "get", "post"}, 0,
         "{\"command\":\"affix\",\"result\":0,\"action\":\"get\",\"affix\":\"PostAmble\",\"text\":\"\\r\",\"text_hex\":\"0D\"}\n"},
        {{"--json", "status", "check", "0x11"}, 1,
         "{\"command\":\"status\",\"result\":1,\"error\":\"status check: the reader reports 0x10, not 0x11\",\"reported\":16}\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = Kro(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.line;
        EXPECT_EQ(result.out, c.line);
    }
}

// A bad command line: its one line, then where to read more; the whole
// usage only for kro alone. Files that cannot be read are usage errors
// too, with the system's reason.
TEST_F(KroCommands, BadArgumentsGetOneLineAndAHint) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {KRO, {"--port", host(), "frobnicate"}, "kro: unknown command 'frobnicate'\nsee 'kro help'\n"},
        {KRO, {"--port", host(), "affix", "set", "pre", "--hex", "0G"},
         "kro: affix set: bad hex: 'G' is not a hex digit (at position 2)\nsee 'kro help affix'\n"},
        {KRO, {"--port", host(), "status", "set", "300"}, "kro: status value: '300' is out of range (0 to 255)\nsee 'kro help status'\n"},
        {KRO, {"--port", host(), "fw-update", "/no/such/image.hex"}, "kro: fw-update: cannot read the image file '/no/such/image.hex'\n"},
        {KRO, {"--port", host(), "config", "apply", "/no/such/profile.json"},
         "kro: config apply: cannot read the profile '/no/such/profile.json': No such file or directory\n"},
        {KRO, {"--port", host(), "run", "/no/such/dir/batch.txt"}, "kro: run: cannot read '/no/such/dir/batch.txt': No such file or directory\n"},
        {KRO_SIM, {"--port", sim_port(), "--auto-id", "never"},
         "kro-sim: --auto-id needs a number of seconds from 1 to 86400\nsee 'kro-sim --help'\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = RunProgram(std::vector<std::string>{c.program} + c.args);
        EXPECT_EQ(result.exit_code, 2) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // kro alone: the line, then the whole usage.
    const RunResult alone = RunProgram({KRO});
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(Usage(alone.err).find("kro: no command given\nusage: kro --port PORT [--baud 115200]"), 0u) << alone.err;
    EXPECT_NE(alone.err.find("\nexit codes: 0 success;"), std::string::npos) << alone.err;
}

// Nothing answers on the line: each command says so the same way, exit 5.
TEST_F(KroCommands, FailuresSayWhy) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info"}, {"status", "get"}, {"status", "set", "1"},
                                                 {"idcode", "check", "1", "2"}, {"affix", "get", "pre"}}) {
        const RunResult result = RunProgram(std::vector<std::string>{KRO, "--port", host()} + args);
        EXPECT_EQ(result.exit_code, 5) << args[0];
        EXPECT_EQ(result.err, "kro: " + NoReply() + "\n") << args[0];
    }
    const RunResult json = RunProgram({KRO, "--port", host(), "--json", "status", "get"});
    EXPECT_EQ(json.exit_code, 5);
    EXPECT_EQ(json.out, "{\"command\":\"status\",\"result\":5,\"error\":\"" + NoReply() + "\"}\n");
}

TEST_F(KroCommands, ConventionsUsersExpect) {
    Sim();
    const RunResult equals = RunProgram({KRO, "--port=" + host(), "--baud=115200", "--parity=None", "status", "get"});
    EXPECT_EQ(equals.exit_code, 0) << equals.err;
    EXPECT_NE(equals.out.find("status: 0x"), std::string::npos);
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } help[] = {
        {{"--help"}, "usage: kro --port PORT"},
        {{"-h"}, "usage: kro --port PORT"},
        {{"help"}, "usage: kro --port PORT"},
        {{"help", "config"}, "usage: kro --port PORT config dump [FILE]"},
        {{"config", "--help"}, "usage: kro --port PORT config dump [FILE]"},
        {{"--port", host(), "listen", "-h"}, "usage: kro --port PORT listen"},
        {{"help", "find"}, "usage: kro find [--baud LIST]"},
        {{"--version"}, "kro 1."},
    };
    for (const auto& c : help) {
        const RunResult result = RunProgram(std::vector<std::string>{KRO} + c.args);
        EXPECT_EQ(result.exit_code, 0) << c.starts;
        EXPECT_EQ(Usage(result.out).substr(0, c.starts.size()), c.starts) << result.out;
    }
    const Json version = Json::parse(RunProgram({KRO, "--version", "--json"}).out);
    EXPECT_EQ(version["command"], "version");
    EXPECT_EQ(version["version"].get<std::string>().substr(0, 5), "kro 1");
    const Json help_json = Json::parse(RunProgram({KRO, "--json", "help", "run"}).out);
    EXPECT_EQ(help_json["result"], 0);
    EXPECT_EQ(Usage(help_json["help"].get<std::string>()).substr(0, 24), "usage: kro --port PORT r");
    // --json on a usage error: one object on standard output, the text on standard error.
    const RunResult usage = RunProgram({KRO, "--json", "--port", host(), "status", "set", "300"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.out, "{\"command\":\"status\",\"result\":2,\"error\":\"status value: '300' is out of range (0 to 255)\"}\n");
    EXPECT_NE(usage.err.find("kro: status value: '300' is out of range (0 to 255)\n"), std::string::npos);
    // A name outside ASCII in the error still gives one JSON object.
    const RunResult accented = RunProgram({KRO, "--json", "--port", host(), "caf\xC3\xA9"});
    EXPECT_EQ(accented.exit_code, 2);
    const Json accented_json = Json::parse(accented.out);
    EXPECT_EQ(accented_json["result"], 2);
    EXPECT_EQ(accented_json["error"].get<std::string>().substr(0, 20), "unknown command 'caf");
    const RunResult missing = RunProgram({KRO, "--json", "--port", kMissingPort, "info"});
    EXPECT_EQ(missing.exit_code, 3);
    const Json failure = Json::parse(missing.out);
    EXPECT_EQ(failure["result"], 3);
    EXPECT_NE(failure["error"].get<std::string>().find("no such port"), std::string::npos);
}

// Each exit code, with the one line a user sees and the JSON object's code.
TEST_F(KroCommands, ExitCodesNameTheCause) {
    Kro({"status", "set", "0x21"});
    const struct {
        std::vector<std::string> args;
        bool reader;  // kro-sim answers
        int exit_code;
        std::string err;
    } cases[] = {
        {{"--port", host(), "status", "get"}, true, 0, ""},
        {{"--port", host(), "status", "check", "0x22"}, true, 1, "kro: status check: the reader reports 0x21, not 0x22\n"},
        {{"--port", host(), "status", "set"}, true, 2, "kro: status set needs 1 value\nsee 'kro help status'\n"},
        {{"--port", kMissingPort, "info"}, true, 3,
         "kro: cannot open a session on " + kMissingPort + " at 115200 baud, parity None: no such port (No such file or directory)\n"},
        {{"--port", host(), "info"}, false, 5, "kro: " + NoReply() + "\n"},
    };
    for (const auto& c : cases) {
        if (c.reader) Sim();
        if (!c.reader) StopSim();
        for (const bool json : {false, true}) {
            std::vector<std::string> args = std::vector<std::string>{KRO} + c.args;
            if (json) args.push_back("--json");  // after the command, as before it
            const RunResult result = RunProgram(args);
            EXPECT_EQ(result.exit_code, c.exit_code) << c.err << result.err;
            if (c.exit_code == 0) continue;
            EXPECT_EQ(result.err, c.err);
            if (!json) continue;
            const Json object = Json::parse(result.out);
            EXPECT_EQ(object["result"], c.exit_code) << result.out;
            EXPECT_EQ(object["error"], c.err.substr(5, c.err.find('\n') - 5)) << result.out;
        }
    }
    // kro-sim and kro-spy: the same words, and the same code for a port that does not open.
    const RunResult sim = RunProgram({KRO_SIM, "--port", kMissingPort});
    EXPECT_EQ(sim.exit_code, 3);
    EXPECT_EQ(sim.err, "kro-sim: cannot open " + kMissingPort + ": no such port (No such file or directory)\n");
    const RunResult spy = RunProgram({KRO_SPY, "--host", kMissingPort, "--reader", host()});
    EXPECT_EQ(spy.exit_code, 3);
    EXPECT_EQ(spy.err, "kro-spy: cannot open " + kMissingPort + ": no such port (No such file or directory)\n");
}

// The options of the session before or after the command, help's own
// help, and each tool's version.
TEST_F(KroCommands, OptionsBeforeOrAfterTheCommand) {
    Sim();
    const RunResult after = RunProgram({KRO, "info", "--port", host(), "--json"});
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out.find("{\"command\":\"info\",\"result\":0,\"hardware\":\"KRO-HW 2.1\""), 0u) << after.out;
    const RunResult mixed = Kro({"--json", "status", "get", "--baud", "115200"});
    EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
    EXPECT_EQ(mixed.out.find("{\"command\":\"status\",\"result\":0"), 0u) << mixed.out;
    const RunResult help = RunProgram({KRO, "help", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, "usage: kro help [COMMAND]\nPrints the overview, or the help of one command.\n");
    for (const auto& [tool, name] : {std::pair{KRO, "kro"}, std::pair{KRO_SIM, "kro-sim"}, std::pair{KRO_SPY, "kro-spy"}}) {
        const RunResult version = RunProgram({tool, "--version"});
        EXPECT_EQ(version.exit_code, 0) << name;
        EXPECT_EQ(version.out.find(std::string(name) + " 1."), 0u) << version.out;
        EXPECT_EQ(version.out.back(), '\n');
    }
}

// read-id with nothing back asks for the firmware version, to tell a
// reader without a key from no reader at all.
TEST_F(KroCommands, ReadIdTellsNoKeyFromNoReply) {
    StartSim({"--key", ""});
    const RunResult no_key = Kro({"read-id"});
    EXPECT_EQ(no_key.exit_code, 1);
    EXPECT_EQ(no_key.err, "kro: read-id: no key at the reader (it answers, but sent no ID)\n");
    StopSim();
    const RunResult no_reply = RunProgram({KRO, "--port", host(), "read-id"});
    EXPECT_EQ(no_reply.exit_code, 5);
    EXPECT_EQ(no_reply.err, "kro: " + NoReply() + "\n");
}

TEST_F(KroCommands, SendWritesBytesAndShowsWhatCameBack) {
    ExpectCommands({{{"status", "set", "0x41"}, 0, "status set to 0x41"}});
    const RunResult sent = Kro({"send", "1B4202", "00 00 5F 0D"});
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(sent.out, "sent: 1B 42 02 00 00 5F 0D  (status get, check ok)\nreceived: 41 \"A\" (1 byte)\n");
    const RunResult json = Kro({"send", "1B42020000 5F0D", "--json", "--wait", "300"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, "{\"command\":\"send\",\"result\":0,\"sent_hex\":\"1B 42 02 00 00 5F 0D\",\"sent_name\":\"status get, check ok\","
                        "\"reply\":\"A\",\"reply_hex\":\"41\",\"reply_name\":\"\"}\n");
    // A frame with a wrong check byte goes out as it is; the reader drops it.
    const RunResult bad = Kro({"send", "1B42020000000D"});
    EXPECT_EQ(bad.exit_code, 5);
    EXPECT_EQ(bad.out.find("sent: 1B 42 02 00 00 00 0D  (status get, check byte 0x00"), 0u) << bad.out;
    EXPECT_EQ(bad.err, "kro: send: nothing came back within 200 ms: is the reader on " + host() + " at 115200 baud? (try kro find)\n");
    const RunResult missing = RunProgram({KRO, "--port", kMissingPort, "send", "1B"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.err, "kro: send: cannot open " + kMissingPort + ": no such port (No such file or directory)\n");
}

// kro's write to a line that drains slowly ends at its bound of 1000 ms as
// a whole, as a Windows port's total write time-out ends it; a bound on
// each wait for room would let it run on for as long as some room comes.
TEST(KroSend, AWriteToALineThatDrainsSlowlyEndsAtItsBound) {
    PtyPair line;
    // 256 KB, several times what the pty holds: the rest could only go as
    // the far end takes it, 1 KB every 100 ms (about 20 s for all of it).
    std::vector<std::string> argv = {KRO, "--port", line.device(), "send"};
    for (int piece = 0; piece < 8; ++piece) argv.push_back(std::string(65536, 'A'));
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        while (draining) {
            line.Take(1024);
            Pause(100);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    Child kro(argv);
    const int exit_code = kro.Wait(15000);
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    draining = false;
    drain.join();
    EXPECT_EQ(exit_code, 3) << kro.err();
    EXPECT_EQ(kro.err(), "kro: send: the write to " + line.device() + " failed (Connection timed out)\n");
    // The bound, the program's start and the pieces' parsing; far from the drain's 20 s.
    EXPECT_LT(took_ms, 6000);
}

}  // namespace
