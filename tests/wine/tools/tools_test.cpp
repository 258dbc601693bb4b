// kro and kro-sim against each other through the rig's pty pair: kro on the
// host's port, kro-sim on the reader's, both as child processes; kro's PS/2
// exchanges with the stand-in port-access library's reader, under Xvfb. Also
// the small hosts, which call every export through the import library.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/text_codec.h"
#include "ps2_rig.h"
#include "rig_ports.h"
#include "standin_files.h"

namespace {

using kro::test::Child;
using kro::test::HostPort;
using kro::test::MissingPort;
using kro::test::ProgramDir;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::SimPort;

struct CommandCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // a part of the standard output (or of the error, for exit code 1)
};

const std::string kStatePath = ProgramDir() + "tools_test_state.txt";

using Values = std::vector<uint16_t>;

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder holding copies of kro.exe and KROLib.dll next to the stand-in
// inpout32.dll, which the library then loads from the program's own folder.
// Its reader is scripted through the stand-in's files, which the environment
// names for the kro runs started while the folder exists.
class Ps2Folder {
public:
    Ps2Folder() : dir_(ProgramDir() + "tools_test_ps2\\") {
        CreateDirectoryA(dir_.c_str(), nullptr);
        for (const char* file : {"kro.exe", "KROLib.dll"}) {
            EXPECT_TRUE(CopyFileA((ProgramDir() + file).c_str(), (dir_ + file).c_str(), FALSE)) << file;
        }
        EXPECT_TRUE(CopyFileA(KRO_STANDIN_INPOUT32, (dir_ + "inpout32.dll").c_str(), FALSE)) << KRO_STANDIN_INPOUT32;
        SetEnvironmentVariableA(kro::standin::kAnswerFileVariable, AnswerPath().c_str());
        SetEnvironmentVariableA(kro::standin::kWriteLogVariable, LogPath().c_str());
    }
    ~Ps2Folder() {
        SetEnvironmentVariableA(kro::standin::kAnswerFileVariable, nullptr);
        SetEnvironmentVariableA(kro::standin::kWriteLogVariable, nullptr);
        for (const std::string& file : {dir_ + "kro.exe", dir_ + "KROLib.dll", dir_ + "inpout32.dll", AnswerPath(), LogPath()}) {
            DeleteFileA(file.c_str());
        }
        RemoveDirectoryA(dir_.c_str());
    }
    Ps2Folder(const Ps2Folder&) = delete;
    Ps2Folder& operator=(const Ps2Folder&) = delete;

    std::string Kro() const { return dir_ + "kro.exe"; }
    // The answer of the next kro run's reader, whose write log starts empty.
    void ScriptReader(const kro::test::Keys& answer) const {
        std::ofstream(AnswerPath(), std::ios::binary) << kro::standin::AnswerText(answer);
        DeleteFileA(LogPath().c_str());
    }
    // The Out32 writes the reader saw since ScriptReader.
    std::vector<kro::standin::PortWrite> ReaderSaw() const { return kro::standin::ParseWriteLog(ReadAll(LogPath())); }

private:
    std::string AnswerPath() const { return dir_ + "answer.txt"; }
    std::string LogPath() const { return dir_ + "writes.txt"; }
    std::string dir_;
};

class ToolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DeleteFileA(kStatePath.c_str()); }
    static void TearDownTestSuite() {
        sim_.reset();
        DeleteFileA(kStatePath.c_str());
    }

    // kro-sim on the reader's port, kept across tests; restarted on demand.
    static Child& Sim() {
        if (!sim_) StartSim();
        return *sim_;
    }
    static void StartSim(std::vector<std::string> extra = {}) {
        sim_.reset();
        std::vector<std::string> args = {"--port", SimPort(), "--trace", "--state", kStatePath};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<Child>(ProgramDir() + "kro-sim.exe", args);
        ASSERT_TRUE(sim_->started());
        ASSERT_TRUE(sim_->WaitForOutput("serving", 10000)) << sim_->Err();
    }
    static void StopSim() { sim_.reset(); }

    // kro on the host's port with the given arguments after --port.
    RunResult Kro(const std::vector<std::string>& args, DWORD timeout_ms = 30000) {
        Sim();
        std::vector<std::string> all = {"--port", HostPort()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(ProgramDir() + "kro.exe", all, timeout_ms);
    }

    // Runs kro for each case: its exit code, and a part of its output.
    void ExpectCommands(const std::vector<CommandCase>& cases) {
        for (const CommandCase& c : cases) {
            std::string line;
            for (const std::string& arg : c.args) line += arg + " ";
            const RunResult result = Kro(c.args);
            EXPECT_EQ(result.exit_code, c.exit_code) << line << "\n" << result.out << result.err;
            const std::string& text = c.exit_code == 0 ? result.out : result.err;
            EXPECT_NE(text.find(c.out), std::string::npos) << line << "\nout: " << result.out << "\nerr: " << result.err;
        }
    }

    static std::unique_ptr<Child> sim_;
};
std::unique_ptr<Child> ToolsTest::sim_;

TEST_F(ToolsTest, EveryCommandAgainstTheVirtualReader) {
    std::vector<CommandCase> cases = {
        {{"info"}, 0, "hardware: KRO-HW 2.1\nfirmware: 4QN7-3.2"},
        {{"status", "set", "0x41"}, 0, "status set to 0x41"},
        {{"status", "get"}, 0, "status: 0x41"},
        {{"status", "check", "65"}, 0, "status: 0x41"},
        {{"status", "check", "0x42"}, 1, "kro: status check: the reader did not report 0x42"},
        {{"uart", "set", "7"}, 0, "uart set to 0x07"},
        {{"uart", "get"}, 0, "uart: 0x07"},
        {{"uart", "check", "8"}, 1, "kro: uart check: the reader did not report 0x08"},
        {{"idcode", "set", "0x12", "0x34"}, 0, "idcode set to 0x12 0x34"},
        {{"idcode", "get"}, 0, "idcode: 0x12 0x34"},
        {{"idcode", "check", "0x12", "0x34"}, 0, "idcode: 0x12 0x34"},
        {{"idcode", "check", "0x12", "0x35"}, 1, "kro: idcode check: the reader did not report 0x12 0x35"},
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
    EXPECT_TRUE(Sim().WaitForOutput("buzzer: beep", 2000));

    ExpectCommands({{{"affix", "set", "post", "--hex", "0D0A"}, 0, "PostAmble set to 0D 0A \"\\r\\n\" (2 bytes)"},
                 {{"reset-defaults"}, 0, "reset-defaults: frame sent"},
                 {{"status", "get"}, 0, "status: 0x00"},
                 {{"affix", "get", "post"}, 0, "PostAmble: 0D \"\\r\" (1 byte)"}});
    EXPECT_TRUE(Sim().WaitForOutput("settings restored to their defaults", 2000));
    EXPECT_TRUE(Sim().WaitForOutput("1B 42 02 00 00 5F 0D  status get, check ok; answer 00", 2000)) << Sim().Out();
}

TEST_F(ToolsTest, JsonPrintsOneObjectPerResult) {
    Kro({"status", "set", "0x10"});
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* line;
    } cases[] = {
        {{"--json", "status", "get"}, 0, "{\"command\":\"status\",\"result\":0,\"action\":\"get\",\"value\":16}\n"},
        {{"--json", "info"}, 0, "{\"command\":\"info\",\"result\":0,\"hardware\":\"KRO-HW 2.1\",\"firmware\":\"4QN7-3.2\"}\n"},
        {{"--json", "read-id"}, 0,
         "{\"command\":\"read-id\",\"result\":0,\"id\":\"0A1B2C3D4E5F\",\"id_hex\":\"30 41 31 42 32 43 33 44 34 45 35 46\"}\n"},
        {{"--json", "affix", "get", "post"}, 0,
         "{\"command\":\"affix\",\"result\":0,\"action\":\"get\",\"affix\":\"PostAmble\",\"text\":\"\\u000D\",\"text_hex\":\"0D\"}\n"},
        {{"--json", "status", "check", "0x11"}, 1,
         "{\"command\":\"status\",\"result\":1,\"error\":\"status check: the reader did not report 0x11 (another value, or no "
         "answer)\"}\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = Kro(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.line;
        EXPECT_EQ(result.out, c.line);
    }
}

TEST_F(ToolsTest, BadArgumentsGetOneLineAndTheUsage) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--port", "COM11", "frobnicate"}, "kro: unknown command 'frobnicate'"},
        {{"--port", "COM11", "affix", "set", "pre", "--hex", "0G"}, "kro: affix set: bad hex: 'G' is not a hex digit (at position 2)"},
        {{"--port", "COM11", "status", "set", "300"}, "kro: status value: '300' is out of range (0 to 255)"},
        {{"info"}, "kro: no port given (--port COMn)"},
        {{"--port", "COM11", "fw-update", "Z:\\no\\such\\image.hex"}, "kro: fw-update: cannot read the image file 'Z:\\no\\such\\image.hex'"},
    };
    for (const auto& c : cases) {
        const RunResult result = RunProgram(ProgramDir() + "kro.exe", c.args);
        EXPECT_EQ(result.exit_code, 2) << c.line;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.line);
        EXPECT_NE(result.err.find("\nusage: kro --port COMn"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    const RunResult sim = RunProgram(ProgramDir() + "kro-sim.exe", {"--port", "COM12", "--auto-id", "never"});
    EXPECT_EQ(sim.exit_code, 2);
    EXPECT_EQ(sim.err.substr(0, sim.err.find('\n')), "kro-sim: --auto-id needs a number of seconds from 1 to 86400");
    EXPECT_NE(sim.err.find("\nusage: kro-sim --port COMn"), std::string::npos);
}

TEST_F(ToolsTest, ExitCodesFollowTheLibrarysResult) {
    const RunResult missing = RunProgram(ProgramDir() + "kro.exe", {"--port", MissingPort(), "info"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find(std::string("kro: cannot open a session on ") + MissingPort() + " at 115200 baud, parity None"),
              std::string::npos)
        << missing.err;
    const RunResult serial_ps2 = Kro({"ps2", "send", "01"});
    EXPECT_EQ(serial_ps2.exit_code, 1);
    EXPECT_NE(serial_ps2.err.find("needs a PS/2-mode session"), std::string::npos) << serial_ps2.err;

    // A PS/2-mode session with the stand-in port-access library, whose
    // reader types nothing: the receive times out.
    const Ps2Folder folder;
    const RunResult timeout = RunProgram(folder.Kro(), {"--ps2", "ps2", "receive"});
    EXPECT_EQ(timeout.exit_code, 4) << timeout.out << timeout.err;
    EXPECT_NE(timeout.err.find("ps2 receive: no answer from the reader in time"), std::string::npos) << timeout.err;
}

TEST_F(ToolsTest, Ps2ExchangesWithTheStandInReader) {
    const Ps2Folder folder;
    // 435 key-downs: the receive delivers the 432 characters before the two
    // that precede the closing 'Z'.
    std::string typed;
    for (size_t i = 0; i < 434; ++i) typed += "0123456789ABCDEF"[i % 16];
    const std::string delivered = typed.substr(0, 432);
    const std::string delivered_hex = kro::text::HexString(kro::text::Bytes(delivered.begin(), delivered.end()));
    const Values send_writes = {0x20, 0x20, 0x20, 0x20, 0x20, 5, 0x00, 0x7F, 0xA5, 0xFF, 0x10};
    const Values receive_writes = {0x10, 0x10, 0x10, 0x10, 0x10};
    const struct {
        std::vector<std::string> args;
        kro::test::Keys answer;
        std::string out;
        Values writes;
    } cases[] = {
        {{"--ps2", "ps2", "send", "007FA5FF10"}, kro::test::Typing("Z"), "ps2 send: 5 bytes sent; the reader answered\n",
         send_writes},
        {{"--ps2", "--json", "ps2", "send", "007FA5FF10"}, kro::test::Typing("Z"), "{\"command\":\"ps2\",\"result\":0}\n",
         send_writes},
        {{"--ps2", "ps2", "receive"}, kro::test::Typing(typed + "Z"), "ps2 receive: 432 characters: " + delivered + "\n",
         receive_writes},
        {{"--ps2", "--json", "ps2", "receive"}, kro::test::Typing(typed + "Z"),
         "{\"command\":\"ps2\",\"result\":0,\"data\":\"" + delivered + "\",\"data_hex\":\"" + delivered_hex + "\"}\n",
         receive_writes},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        folder.ScriptReader(c.answer);
        const RunResult result = RunProgram(folder.Kro(), c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");  // also: kro's window had the keyboard focus
        const std::vector<kro::standin::PortWrite> writes = folder.ReaderSaw();
        Values values;
        for (const kro::standin::PortWrite& write : writes) {
            EXPECT_EQ(write.port, 0x60);
            values.push_back(write.value);
        }
        EXPECT_EQ(values, c.writes);
    }
}

TEST_F(ToolsTest, ListenCollectsTheIdsTheReaderSends) {
    Child listen(ProgramDir() + "kro.exe", {"--port", HostPort(), "listen", "--count", "2", "--timeout", "20"});
    Sim();
    for (int waited = 0; waited < 10000 && listen.Err().find("listening") == std::string::npos; waited += 20) Sleep(20);
    Sleep(300);  // the first wait of the listener is under way
    Sim().Type("CAFE01");
    ASSERT_TRUE(listen.WaitForOutput("CAFE01", 5000)) << listen.Out() << listen.Err();
    Sim().Type("BEEF\\x02");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.Err();
    const std::string out = listen.Out();
    EXPECT_NE(out.find("  ID 43 41 46 45 30 31 0D \"CAFE01\\r\" (7 bytes)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ID 42 45 45 46 02 0D \"BEEF\\x02\\r\" (6 bytes)\n"), std::string::npos) << out;

    const RunResult none = Kro({"listen", "--count", "1", "--timeout", "1"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("kro: listen: 0 of 1 IDs before the time-out"), std::string::npos) << none.err;
}

TEST_F(ToolsTest, SettingsSavedAreLoadedAfterARestart) {
    ExpectCommands({{{"status", "set", "0x5A"}, 0, "status set to 0x5A"},
                 {{"affix", "set", "pre", "--ps2", "S>"}, 0, "PreAmblePS2 set to"},
                 {{"save"}, 0, "save: frame sent"},
                 {{"status", "set", "0x01"}, 0, "status set to 0x01"}});  // the last one comes after the save: not kept
    ASSERT_TRUE(Sim().WaitForOutput("settings saved to", 2000)) << Sim().Out();
    StartSim();
    ExpectCommands({{{"status", "get"}, 0, "status: 0x5A"}, {{"affix", "get", "pre", "--ps2"}, 0, "PreAmblePS2: 53 3E \"S>\" (2 bytes)"}});
    const std::string text = ReadAll(kStatePath);
    EXPECT_NE(text.find("status=0x5A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PreAmblePS2=\"S>\"\n"), std::string::npos) << text;
    Kro({"reset-defaults"});
    Kro({"save"});
}

TEST_F(ToolsTest, FirmwareUpdateSendsTheWholeImage) {
    const RunResult result = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("] 100%"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fw-update: done in"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(5515 bytes of image)"), std::string::npos) << result.out;
    EXPECT_TRUE(Sim().WaitForOutput("firmware image received: 5515 bytes", 3000)) << Sim().Out();
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: 5515 bytes of image", 3000)) << Sim().Out();
    EXPECT_EQ(Kro({"info"}).exit_code, 0);
}

TEST_F(ToolsTest, HostsCallEveryExportThroughTheImportLibrary) {
    for (const char* host : {"c_host.exe", "cpp_host.exe"}) {
        StartSim();  // its defaults: the hosts expect them
        const RunResult result = RunProgram(ProgramDir() + host, {HostPort(), KRO_SAMPLE_IMAGE}, 60000);
        EXPECT_EQ(result.exit_code, 0) << host << "\n" << result.out << result.err;
        EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("ok   CloseKROService"), std::string::npos) << result.out;
    }
}

}  // namespace
