// kro and kro-sim against each other through the rig's pty pair: kro on the
// host's port, kro-sim on the reader's, both as child processes; kro's PS/2
// exchanges with the stand-in port-access library's reader, under Xvfb. Also
// the small hosts, which call every export through the import library.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/json_bytes.h"
#include "common/text_codec.h"
#include "ps2_rig.h"
#include "reader_sim.h"  // OpenSimulatorPort
#include "rig_ports.h"
#include "standin_files.h"

namespace {

using kro::test::Child;
using kro::test::DeniedPort;
using kro::test::HostPort;
using kro::test::MissingPort;
using kro::test::NullPort;
using kro::test::ProgramDir;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::SimPort;
using kro::test::Wide;

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// Asks the rig to take a pty pair ("main": COM11-COM12, "spy": COM15-COM16)
// "down" or bring it back "up" under the same names; true once done.
bool RigLink(const std::string& action, const std::string& pair) {
    const std::string dir = Env("KRO_RIG_CONTROL", "");
    if (dir.empty()) return false;
    static int serial = 0;
    const std::string draft = dir + "\\draft.tmp", request = dir + "\\" + std::to_string(++serial) + ".req";
    std::ofstream(draft, std::ios::binary) << action << " " << pair << "\n";
    if (!MoveFileA(draft.c_str(), request.c_str())) return false;
    for (int waited = 0; waited < 10000; waited += 20) {
        if (GetFileAttributesA(request.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
        Sleep(20);
    }
    return false;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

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
// port-access library, which the library then loads from the program's own folder.
// Its reader is scripted through the stand-in's files, which the environment
// names for the kro runs started while the folder exists.
class Ps2Folder {
public:
    Ps2Folder() : dir_(ProgramDir() + "tools_test_ps2\\") {
        CreateDirectoryA(dir_.c_str(), nullptr);
        for (const char* file : {"kro.exe", "KROLib.dll"}) {
            EXPECT_TRUE(CopyFileA((ProgramDir() + file).c_str(), (dir_ + file).c_str(), FALSE)) << file;
        }
        EXPECT_TRUE(CopyFileA(KRO_STANDIN_INPOUT32, (dir_ + kro::standin::kLibraryName).c_str(), FALSE)) << KRO_STANDIN_INPOUT32;
        SetEnvironmentVariableA(kro::standin::kAnswerFileVariable, AnswerPath().c_str());
        SetEnvironmentVariableA(kro::standin::kWriteLogVariable, LogPath().c_str());
    }
    ~Ps2Folder() {
        SetEnvironmentVariableA(kro::standin::kAnswerFileVariable, nullptr);
        SetEnvironmentVariableA(kro::standin::kWriteLogVariable, nullptr);
        for (const std::string& file : {dir_ + "kro.exe", dir_ + "KROLib.dll", dir_ + kro::standin::kLibraryName, AnswerPath(), LogPath()}) {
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
        std::vector<std::string> args = {"--port", std::string(SimPort()), "--trace", "--state", kStatePath};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<Child>(ProgramDir() + "kro-sim.exe", args);
        ASSERT_TRUE(sim_->started());
        ASSERT_TRUE(sim_->WaitForOutput("serving", 10000)) << sim_->Err();
    }
    static void StopSim() { sim_.reset(); }
    // What kro-sim said so far, for a failure's message: its trace shows
    // which frames reached the reader and what it answered, and whether it
    // still runs tells a reader that ended from one that stopped hearing.
    static std::string SimTrace() {
        if (!sim_) return "kro-sim: not running\n";
        const int code = sim_->Wait(0);
        const std::string state = code == -1 ? "still running" : "ended with exit code " + std::to_string(code);
        return "kro-sim (" + state + "):\n" + sim_->Out() + sim_->Err();
    }

    // kro on the host's port with the given arguments after --port.
    RunResult Kro(const std::vector<std::string>& args, DWORD timeout_ms = 30000) {
        Sim();
        std::vector<std::string> all = {"--port", std::string(HostPort())};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(ProgramDir() + "kro.exe", all, timeout_ms);
    }

    // Runs kro for each case: its exit code, and a part of its output.
    void ExpectCommands(const std::vector<CommandCase>& cases) {
        for (const CommandCase& c : cases) {
            std::string line;
            for (const std::string& arg : c.args) line += arg + " ";
            const RunResult result = Kro(c.args);
            EXPECT_EQ(result.exit_code, c.exit_code) << line << "\n" << result.out << result.err << SimTrace();
            const std::string& text = c.exit_code == 0 ? result.out : result.err;
            EXPECT_NE(text.find(c.out), std::string::npos) << line << "\nout: " << result.out << "\nerr: " << result.err << SimTrace();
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
// usage only for kro alone, kro help and --help.
TEST_F(ToolsTest, BadArgumentsGetOneLineAndAHint) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"kro.exe", {"--port", "COM11", "frobnicate"}, "kro: unknown command 'frobnicate'\nsee 'kro help'\n"},
        {"kro.exe", {"--port", "COM11", "affix", "set", "pre", "--hex", "0G"},
         "kro: affix set: bad hex: 'G' is not a hex digit (at position 2)\nsee 'kro help affix'\n"},
        {"kro.exe", {"--port", "COM11", "status", "set", "300"}, "kro: status value: '300' is out of range (0 to 255)\nsee 'kro help status'\n"},
        {"kro.exe", {"info"}, "kro: no port given (--port COMn)\nsee 'kro help info'\n"},
        {"kro.exe", {"--port", "C:\\windows", "info"}, "kro: --port 'C:\\windows' is not a port name (such as COM3)\nsee 'kro help info'\n"},
        // A file that cannot be read is a usage error too, with the system's reason.
        {"kro.exe", {"--port", "COM11", "fw-update", "Z:\\no\\such\\image.hex"}, "kro: fw-update: cannot read the image file 'Z:\\no\\such\\image.hex'\n"},
        {"kro.exe", {"--port", "COM11", "config", "apply", "Z:\\no\\such\\profile.json"},
         "kro: config apply: cannot read the profile 'Z:\\no\\such\\profile.json': Path not found.\n"},
        {"kro.exe", {"--port", "COM11", "run", "Z:\\no\\such\\dir\\batch.txt"}, "kro: run: cannot read 'Z:\\no\\such\\dir\\batch.txt': Path not found.\n"},
        {"kro-sim.exe", {"--port", "COM12", "--auto-id", "never"},
         "kro-sim: --auto-id needs a number of seconds from 1 to 86400\nsee 'kro-sim --help'\n"},
        {"kro-spy.exe", {"--host", "COM15"}, "kro-spy: no reader port given (--reader COMb)\nsee 'kro-spy --help'\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = RunProgram(ProgramDir() + c.program, c.args);
        EXPECT_EQ(result.exit_code, 2) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // kro alone: the line, then the whole usage.
    const RunResult alone = RunProgram(ProgramDir() + "kro.exe", {});
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_EQ(alone.err.find("kro: no command given\nusage: kro --port COMn"), 0u) << alone.err;
    EXPECT_NE(alone.err.find("\nexit codes: 0 success;"), std::string::npos) << alone.err;
}

TEST_F(ToolsTest, ExitCodesFollowTheLibrarysResult) {
    const RunResult missing = RunProgram(ProgramDir() + "kro.exe", {"--port", std::string(MissingPort()), "info"});
    EXPECT_EQ(missing.exit_code, 3);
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
    Sim();  // serving before listen reads the affixes
    Child listen(ProgramDir() + "kro.exe", {"--port", std::string(HostPort()), "listen", "--count", "2", "--timeout", "20"});
    for (int waited = 0; waited < 10000 && listen.Err().find("listening") == std::string::npos; waited += 20) Sleep(20);
    Sleep(300);  // the first wait of the listener is under way
    Sim().Type("CAFE01");
    ASSERT_TRUE(listen.WaitForOutput("CAFE01", 5000)) << listen.Out() << listen.Err();
    Sim().Type("BEEF\\x02");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.Err();
    const std::string out = listen.Out();
    // The reader's PostAmble (its default, CR) ends each ID and is not part of it.
    EXPECT_NE(out.find("  ID 43 41 46 45 30 31 \"CAFE01\" (6 bytes)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ID 42 45 45 46 02 \"BEEF\\x02\" (5 bytes)\n"), std::string::npos) << out;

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

// A state file slow to write holds up the save, never the answers: the
// reader must answer within the host's fixed wait while the write waits.
// Here the file kro-sim writes first is a pipe that nobody reads yet.
TEST_F(ToolsTest, TheVirtualReaderAnswersWhileItsStateIsBeingWritten) {
    const std::string state = "\\\\.\\pipe\\tools_test_slow_state";
    const HANDLE pipe = CreateNamedPipeA((state + ".new").c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    OVERLAPPED connect{};
    connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const bool connected_now = ConnectNamedPipe(pipe, &connect) || GetLastError() == ERROR_PIPE_CONNECTED;
    StartSim({"--state", state});
    ExpectCommands({{{"status", "set", "0x5A"}, 0, "status set to 0x5A"}, {{"save"}, 0, "save: frame sent"}});
    EXPECT_TRUE(connected_now || WaitForSingleObject(connect.hEvent, 5000) == WAIT_OBJECT_0) << SimTrace();
    ExpectCommands({{{"status", "get"}, 0, "status: 0x5A"}, {{"idcode", "get"}, 0, "idcode: 0x"}});
    EXPECT_EQ(Sim().Out().find("settings saved to"), std::string::npos) << SimTrace();  // still writing

    std::string text(4096, '\0');
    DWORD got = 0;
    OVERLAPPED read{};
    read.hEvent = connect.hEvent;
    ResetEvent(read.hEvent);
    if (!ReadFile(pipe, text.data(), static_cast<DWORD>(text.size()), &got, &read) && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(read.hEvent, 5000) != WAIT_OBJECT_0) CancelIo(pipe);
        GetOverlappedResult(pipe, &read, &got, TRUE);
    }
    text.resize(got);
    EXPECT_NE(text.find("status=0x5A\n"), std::string::npos) << text;
    CloseHandle(pipe);
    CloseHandle(connect.hEvent);
    // A pipe cannot replace the state file: kro-sim says so, and serves on.
    EXPECT_TRUE(Sim().WaitForOutput("cannot write the state file " + state, 5000)) << SimTrace();
    ExpectCommands({{{"status", "get"}, 0, "status: 0x5A"}});
    StartSim();
}

// An image whose update takes a few seconds on the line; gives its line bytes.
uint64_t WriteLargeImage(const std::string& path, int lines) {
    std::ofstream image(path, std::ios::binary);
    uint64_t line_bytes = 0;
    for (int line = 0; line < lines; ++line) {
        char text[80];
        std::snprintf(text, sizeof text, "S3%08X%054d\r\n", line, line);
        image << text;
        line_bytes += std::strlen(text) - 2;
    }
    return line_bytes;
}

// The "N of M bytes" figures of the progress bar, in the order drawn.
std::vector<std::pair<uint64_t, uint64_t>> ProgressFigures(const std::string& err) {
    std::vector<std::pair<uint64_t, uint64_t>> figures;
    unsigned long long read = 0, total = 0;
    for (size_t at = err.find('%'); at != std::string::npos; at = err.find('%', at + 1)) {
        if (std::sscanf(err.c_str() + at + 1, " %llu of %llu bytes", &read, &total) == 2) figures.push_back({read, total});
    }
    return figures;
}

TEST_F(ToolsTest, FirmwareUpdateShowsWhatTheLibraryRead) {
    const RunResult result = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The progress goes to standard error (plain lines, as it is no
    // console), in bytes of the image file; the results to standard
    // output, with what went to the loader.
    EXPECT_NE(result.err.find("fw-update: 100%  5773 of 5773 bytes"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find('['), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fw-update: done in"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(5773 bytes of image, 5515 bytes in 129 lines to the loader)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("firmware before: 4QN7-3.2\nfirmware after: 4QN7-3.2 (unchanged: the reader kept its firmware)\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(Sim().WaitForOutput("firmware image received: 5515 bytes", 3000)) << Sim().Out();
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: 5515 bytes of image", 3000)) << Sim().Out();

    const RunResult json = Kro({"--json", "fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const kro::text::Json object = kro::text::Json::parse(json.out);
    EXPECT_EQ(object["result"], 0);
    EXPECT_EQ(object["image_bytes"], 5773);
    EXPECT_EQ(object["bytes_read"], 5773);
    EXPECT_EQ(object["line_bytes"], 5515);
    EXPECT_EQ(object["lines"], 129);
    EXPECT_EQ(object["firmware_before"], "4QN7-3.2");
    EXPECT_EQ(object["firmware_after_hex"], "34 51 4E 37 2D 33 2E 32");
    EXPECT_EQ(Kro({"info"}).exit_code, 0);
}

TEST_F(ToolsTest, FirmwareProgressFollowsTheReads) {
    // Large enough to take a few of the bar's 100 ms steps on the line.
    const std::string path = ProgramDir() + "tools_test_big_image.hex";
    const uint64_t line_bytes = WriteLargeImage(path, 40000);
    std::ofstream(path, std::ios::binary | std::ios::app) << "\x1A";  // a final Ctrl-Z: the bar still ends at the file's size
    const uint64_t file_bytes = 40000 * 66 + 1;
    const RunResult result = Kro({"fw-update", path}, 120000);
    DeleteFileA(path.c_str());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto figures = ProgressFigures(result.err);
    ASSERT_FALSE(figures.empty()) << result.err;
    // The library opens the image first but reads none of it until the
    // loader is ready: a bar that counted anything else would be ahead here.
    EXPECT_EQ(figures.front().first, 0u) << result.err;
    bool between = false;
    for (size_t i = 0; i < figures.size(); ++i) {
        EXPECT_EQ(figures[i].second, file_bytes);
        if (i > 0) {
            EXPECT_GE(figures[i].first, figures[i - 1].first);
        }
        between = between || (figures[i].first > 0 && figures[i].first < file_bytes);
    }
    EXPECT_TRUE(between) << result.err;
    EXPECT_EQ(figures.back().first, file_bytes);
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: " + std::to_string(line_bytes) + " bytes of image", 5000))
        << Sim().Out();
}

// The advice after a failed or cut-short update, the last line kro writes.
const std::string kRecoveryAdvice =
    "the reader may now hold no working firmware: run the same update again to recover it";

std::string LastLine(const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = text.rfind('\n', end);
    const std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
    const size_t advice = line.find(kRecoveryAdvice);
    return advice == std::string::npos ? line : line.substr(advice);
}

struct VerdictCase {
    const char* name;
    std::string image;
    uint64_t line_bytes;  // what the loader gets
};

// kro's verdict is the library's, and agrees with the wire: whatever ends
// the lines, a whole image is done, at 100 % of the file; one the loader
// refuses fails, with the advice in the last line.
TEST_F(ToolsTest, FwUpdateVerdictAgreesWithTheLibraryAndTheWire) {
    const VerdictCase cases[] = {
        {"LF, final line end", ":10AA\n:20BB\n", 10},
        {"LF, no final line end", ":10AA\n:20BB", 10},
        {"CR LF", ":10AA\r\n:20BB\r\n", 10},
        {"CR only: one line with its CRs", ":10AA\r:20BB\r", 12},
        {"empty lines", "\n\r\n:10AA\n\n\n:20BB\n\r\n", 10},
        {"a final Ctrl-Z", ":10AA\r\n:20BB\r\n\x1A", 10},
    };
    const std::string path = ProgramDir() + "tools_test_verdict.hex";
    for (const bool reject : {false, true}) {
        for (const VerdictCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reject ? ", refused" : ""));
            // A reader that refused an image stays in its loader: each gets a fresh one.
            if (reject) StartSim({"--reject-image"});
            std::ofstream(path, std::ios::binary) << c.image;
            const RunResult result = Kro({"fw-update", path}, 60000);
            const std::string received = "firmware image received: " + std::to_string(c.line_bytes) + " bytes";
            EXPECT_TRUE(Sim().WaitForOutput(received, 3000)) << SimTrace();
            const std::string whole = std::to_string(c.image.size()) + " of " + std::to_string(c.image.size()) + " bytes";
            EXPECT_NE(result.err.find("fw-update: 100%  " + whole), std::string::npos) << result.err;
            if (reject) {
                EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
                EXPECT_NE(result.err.find("the update failed (the loader did not take the image)"), std::string::npos) << result.err;
                EXPECT_EQ(LastLine(result.err), kRecoveryAdvice) << result.err;
            } else {
                EXPECT_EQ(result.exit_code, 0) << result.out << result.err << SimTrace();
                EXPECT_NE(result.out.find("fw-update: done in"), std::string::npos) << result.out;
                EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: " + std::to_string(c.line_bytes) + " bytes", 3000))
                    << SimTrace();
            }
        }
    }
    EXPECT_EQ(Count(Sim().Out(), "firmware update finished"), 0u) << "a refused image is never finished";
    DeleteFileA(path.c_str());
    StartSim();
}

struct GuardCase {
    const char* name;
    std::string image;
    std::string message;  // a part of kro's one line
};

// Before anything is sent, kro refuses an image that is empty or holds a
// byte a text image cannot: exit 2, naming the offset. --force sends it.
TEST_F(ToolsTest, FwUpdateRefusesAnImageThatIsNoTextImage) {
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
    const GuardCase cases[] = {
        {"empty file", "", "is empty: it has no line to send"},
        {"line ends only", "\r\n\n\r\n", "is empty: it has no line to send"},
        {"a NUL", std::string(":10AA\r\nhe\0llo\n", 14), "byte 0x00 at offset 9"},
        {"random bytes", noise, "byte 0xFC at offset 1"},
        {"a high byte", ":10AA\n\xE9t\xE9\n", "byte 0xE9 at offset 6"},
        {"Ctrl-Z not the last byte", ":10AA\n\x1A:20BB\n", "byte 0x1A at offset 6"},
        {"an escape", ":10\x1B[0m\n", "byte 0x1B at offset 3"},
    };
    const std::string path = ProgramDir() + "tools_test_guard.hex";
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << c.image;
        const size_t heard = Sim().Out().size();
        const RunResult refused = Kro({"fw-update", path});
        EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("kro: fw-update: the image '" + path + "'"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        Sleep(300);
        EXPECT_EQ(Sim().Out().size(), heard) << "nothing sent: " << Sim().Out().substr(heard);
    }
    // --force: the image goes out as the library reads it.
    std::ofstream(path, std::ios::binary) << std::string("he\0llo\n\xE9", 8);
    const RunResult forced = Kro({"fw-update", "--force", path}, 60000);
    EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: 7 bytes of image", 3000)) << SimTrace();
    std::ofstream(path, std::ios::binary) << "";
    const RunResult empty = Kro({"fw-update", path, "--force"}, 60000);
    EXPECT_EQ(empty.exit_code, 0) << empty.out << empty.err;
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: 0 bytes of image", 3000)) << SimTrace();
    DeleteFileA(path.c_str());
}

// A reader that does not answer the version query gets no loader frame:
// kro stops, exit 1, and says what to do if it sits in its loader, as a
// reader does after an update its loader refused. --force sends anyway.
TEST_F(ToolsTest, FwUpdateStopsWhenTheReaderDoesNotAnswer) {
    const std::string no_reply =
        "kro: fw-update: no reply from the reader; if it sits in its loader after a broken update, run again with --force";
    StopSim();
    const RunResult alone = RunProgram(ProgramDir() + "kro.exe", {"--port", std::string(HostPort()), "fw-update", KRO_SAMPLE_IMAGE}, 30000);
    EXPECT_EQ(alone.exit_code, 1) << alone.out << alone.err;
    EXPECT_EQ(LastLine(alone.err), no_reply) << alone.err;

    StartSim({"--reject-image"});
    const RunResult refused = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_EQ(Kro({"info"}).exit_code, 5) << "the reader sits in its loader: no reply";
    const size_t heard = Sim().Out().size();
    const RunResult stopped = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 30000);
    EXPECT_EQ(stopped.exit_code, 1) << stopped.out << stopped.err;
    EXPECT_EQ(LastLine(stopped.err), no_reply) << stopped.err;
    Sleep(300);
    const std::string after = Sim().Out().substr(heard);
    EXPECT_NE(after.find("firmware version"), std::string::npos) << after;
    EXPECT_EQ(after.find("40 52"), std::string::npos) << "no loader frame: " << after;

    const RunResult forced = Kro({"fw-update", "--force", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(forced.exit_code, 1) << forced.out << forced.err << "the loader still refuses it";
    EXPECT_EQ(Count(Sim().Out().substr(heard), "firmware image received: 5515 bytes"), 1u) << SimTrace();
    StartSim();
}

TEST_F(ToolsTest, CtrlCIsRefusedDuringAnUpdate) {
    const std::string path = ProgramDir() + "tools_test_ctrl_c_image.hex";
    const uint64_t line_bytes = WriteLargeImage(path, 100000);
    const std::vector<std::string> update = {ProgramDir() + "kro.exe", "--port", std::string(HostPort()), "fw-update", path};
    const std::string refused = "kro: Ctrl-C refused: cutting a firmware update short is unsafe (Ctrl-C again within 2 s stops kro)\n";

    // One press (and another 2.5 s later): refused both times, the update runs to its end.
    Sim();
    const RunResult kept = RunProgram(ProgramDir() + "console_host.exe", std::vector<std::string>{"1000,3500"} + update, 120000);
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_NE(kept.err.find(refused), std::string::npos) << kept.err;
    EXPECT_NE(kept.out.find("fw-update: done in"), std::string::npos) << kept.out;
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: " + std::to_string(line_bytes) + " bytes of image", 5000)) << Sim().Out();

    // Two presses within 2 s: the update is cut short.
    const size_t before_stop = Sim().Out().size();
    const RunResult stopped = RunProgram(ProgramDir() + "console_host.exe", std::vector<std::string>{"1000,1500"} + update, 120000);
    EXPECT_EQ(stopped.exit_code, 1) << stopped.err;
    EXPECT_NE(stopped.err.find(refused), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("kro: stopped during the firmware update"), std::string::npos) << stopped.err;
    EXPECT_EQ(LastLine(stopped.err), kRecoveryAdvice) << stopped.err;
    EXPECT_EQ(stopped.out.find("done"), std::string::npos) << stopped.out;
    Sleep(500);
    EXPECT_EQ(Sim().Out().find("firmware update finished", before_stop), std::string::npos) << "the cut image is never finished";

    // The reader was left in its loader, which answers no version query;
    // the same update with --force recovers it.
    EXPECT_EQ(Kro({"info"}).exit_code, 5) << "no reply";
    const size_t before_recovery = Sim().Out().size();
    const RunResult recovered = Kro({"fw-update", "--force", path}, 120000);
    EXPECT_EQ(recovered.exit_code, 0) << recovered.out << recovered.err;
    const std::string finished = "firmware update finished: " + std::to_string(line_bytes) + " bytes of image";
    for (int waited = 0; waited < 5000 && Sim().Out().find(finished, before_recovery) == std::string::npos; waited += 50) Sleep(50);
    EXPECT_NE(Sim().Out().find(finished, before_recovery), std::string::npos) << SimTrace();
    EXPECT_EQ(Kro({"info"}).exit_code, 0);
    DeleteFileA(path.c_str());
}

TEST_F(ToolsTest, FileNamesTheAnsiCodePageCannotHold) {
    // U+03A9 and U+4E2D: in no single-byte code page together.
    const std::string image = ProgramDir() + "image-\xCE\xA9\xE4\xB8\xAD.hex";
    const std::string profile = ProgramDir() + "profile-\xCE\xA9\xE4\xB8\xAD.json";
    ASSERT_TRUE(CopyFileW(Wide(KRO_SAMPLE_IMAGE).c_str(), Wide(image).c_str(), FALSE));
    const RunResult update = Kro({"fw-update", image}, 60000);
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_NE(update.out.find("(5773 bytes of image, 5515 bytes in 129 lines to the loader)"), std::string::npos) << update.out;
    const RunResult dump = Kro({"config", "dump", profile});
    EXPECT_EQ(dump.exit_code, 0) << dump.err;
    EXPECT_NE(GetFileAttributesW(Wide(profile).c_str()), INVALID_FILE_ATTRIBUTES);
    const RunResult apply = Kro({"config", "apply", profile});
    EXPECT_EQ(apply.exit_code, 0) << apply.err;
    EXPECT_NE(apply.out.find("unchanged"), std::string::npos) << apply.out;
    DeleteFileW(Wide(image).c_str());
    DeleteFileW(Wide(profile).c_str());
}

TEST_F(ToolsTest, FindListsTheReadersOnEveryPort) {
    const std::string kro = ProgramDir() + "kro.exe";
    Sim();
    const RunResult found = RunProgram(kro, {"find", "--baud=115200,9600"}, 120000);
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_NE(found.out.find(std::string(HostPort()) + "  115200 baud  hardware: KRO-HW 2.1  firmware: 4QN7-3.2\n"),
              std::string::npos)
        << found.out << found.err;

    const RunResult json = RunProgram(kro, {"--json", "find", "--baud", "115200"}, 120000);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const kro::text::Json reader = kro::text::Json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(reader["port"], std::string(HostPort()));
    EXPECT_EQ(reader["baud"], 115200);
    EXPECT_EQ(reader["hardware"], "KRO-HW 2.1");
    EXPECT_EQ(reader["hardware_hex"], "4B 52 4F 2D 48 57 20 32 2E 31");
    EXPECT_EQ(reader["firmware"], "4QN7-3.2");
    EXPECT_EQ(reader["firmware_hex"], "34 51 4E 37 2D 33 2E 32");

    StopSim();
    const RunResult none = RunProgram(kro, {"find", "--baud", "115200"}, 120000);
    EXPECT_EQ(none.exit_code, 5);
    // The rig's ports that open, and what was tried on them.
    EXPECT_NE(none.err.find("kro: find: no reader answered; ports that opened: "), std::string::npos) << none.err;
    for (const char* port : {HostPort(), SimPort(), NullPort(), kro::test::SpyReaderPort(), kro::test::SpySimPort()}) {
        const bool listed = none.err.find(std::string(port) + ",") != std::string::npos || none.err.find(std::string(port) + ";") != std::string::npos;
        EXPECT_TRUE(listed) << port << "\n" << none.err;
    }
    EXPECT_NE(none.err.find("; bauds tried: 115200\n"), std::string::npos) << none.err;

    // find asked every port of the rig; what it wrote waits in the other
    // ends of the pairs, where later tests would read it.
    for (const std::string& port : {std::string(HostPort()), std::string(SimPort()), std::string(kro::test::SpyReaderPort()),
                                    std::string(kro::test::SpySimPort())}) {
        const HANDLE handle = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        CloseHandle(handle);
    }
}

TEST_F(ToolsTest, FailuresSayWhy) {
    const std::string kro = ProgramDir() + "kro.exe";
    const struct {
        std::string port;
        std::string why;
    } ports[] = {
        {std::string(MissingPort()), ": no such port ("},
        {std::string(NullPort()), ": not a serial port (its settings cannot be read: "},
        {std::string(DeniedPort()), ": in use by another program (access denied) ("},
    };
    ASSERT_STRNE(DeniedPort(), "") << "the rig maps no port that is refused with access denied";
    for (const auto& c : ports) {
        const RunResult result = RunProgram(kro, {"--port", c.port, "info"});
        EXPECT_EQ(result.exit_code, 3);
        EXPECT_NE(result.err.find("kro: cannot open a session on " + c.port + " at 115200 baud, parity None" + c.why), std::string::npos)
            << result.err;
    }
    StopSim();  // the port opens, but nothing answers
    const std::string no_reply = "no reply within 200 ms: is the reader on " + std::string(HostPort()) + " at 115200 baud? (try kro find)";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info"}, {"status", "get"}, {"status", "set", "1"},
                                                 {"idcode", "check", "1", "2"}, {"affix", "get", "pre"}}) {
        const RunResult result = RunProgram(kro, std::vector<std::string>{"--port", std::string(HostPort())} + args);
        EXPECT_EQ(result.exit_code, 5) << args[0];
        EXPECT_EQ(result.err, "kro: " + no_reply + "\n") << args[0];
    }
    const RunResult json = RunProgram(kro, {"--port", std::string(HostPort()), "--json", "status", "get"});
    EXPECT_EQ(json.exit_code, 5);
    EXPECT_EQ(json.out, "{\"command\":\"status\",\"result\":5,\"error\":\"" + no_reply + "\"}\n");
}

TEST_F(ToolsTest, ConventionsUsersExpect) {
    const std::string kro = ProgramDir() + "kro.exe";
    const std::string port = std::string(HostPort());
    Sim();
    const RunResult equals = RunProgram(kro, {"--port=" + port, "--baud=115200", "--parity=None", "status", "get"});
    EXPECT_EQ(equals.exit_code, 0) << equals.err;
    EXPECT_NE(equals.out.find("status: 0x"), std::string::npos);
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } help[] = {
        {{"--help"}, "usage: kro --port COMn"},
        {{"-h"}, "usage: kro --port COMn"},
        {{"help"}, "usage: kro --port COMn"},
        {{"help", "config"}, "usage: kro --port COMn config dump [FILE]"},
        {{"config", "--help"}, "usage: kro --port COMn config dump [FILE]"},
        {{"--port", port, "listen", "-h"}, "usage: kro --port COMn listen"},
        {{"help", "find"}, "usage: kro find [--baud LIST]"},
        {{"--version"}, "kro 1."},
    };
    for (const auto& c : help) {
        const RunResult result = RunProgram(kro, c.args);
        EXPECT_EQ(result.exit_code, 0) << c.starts;
        EXPECT_EQ(result.out.substr(0, c.starts.size()), c.starts) << result.out;
    }
    const kro::text::Json version = kro::text::Json::parse(RunProgram(kro, {"--version", "--json"}).out);
    EXPECT_EQ(version["command"], "version");
    EXPECT_EQ(version["version"].get<std::string>().substr(0, 5), "kro 1");
    const kro::text::Json help_json = kro::text::Json::parse(RunProgram(kro, {"--json", "help", "run"}).out);
    EXPECT_EQ(help_json["result"], 0);
    EXPECT_EQ(help_json["help"].get<std::string>().substr(0, 24), "usage: kro --port COMn r");
    // --json on a usage error: one object on standard output, the text on standard error.
    const RunResult usage = RunProgram(kro, {"--json", "--port", port, "status", "set", "300"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.out, "{\"command\":\"status\",\"result\":2,\"error\":\"status value: '300' is out of range (0 to 255)\"}\n");
    EXPECT_NE(usage.err.find("kro: status value: '300' is out of range (0 to 255)\n"), std::string::npos);
    // A name outside ASCII in the error still gives one JSON object.
    const RunResult accented = RunProgram(kro, {"--json", "--port", port, "caf\xC3\xA9"});
    EXPECT_EQ(accented.exit_code, 2);
    const kro::text::Json accented_json = kro::text::Json::parse(accented.out);
    EXPECT_EQ(accented_json["result"], 2);
    EXPECT_EQ(accented_json["error"].get<std::string>().substr(0, 20), "unknown command 'caf");
    const RunResult missing = RunProgram(kro, {"--json", "--port", std::string(MissingPort()), "info"});
    EXPECT_EQ(missing.exit_code, 3);
    const kro::text::Json failure = kro::text::Json::parse(missing.out);
    EXPECT_EQ(failure["result"], 3);
    EXPECT_NE(failure["error"].get<std::string>().find("no such port"), std::string::npos);
}

// Each exit code, with the one line a user sees and the JSON object's code.
TEST_F(ToolsTest, ExitCodesNameTheCause) {
    const std::string kro = ProgramDir() + "kro.exe";
    const std::string host = std::string(HostPort());
    Kro({"status", "set", "0x21"});
    const struct {
        std::vector<std::string> args;
        bool reader;  // kro-sim answers
        int exit_code;
        std::string err;
    } cases[] = {
        {{"--port", host, "status", "get"}, true, 0, ""},
        {{"--port", host, "status", "check", "0x22"}, true, 1, "kro: status check: the reader reports 0x21, not 0x22\n"},
        {{"--port", host, "status", "set"}, true, 2, "kro: status set needs 1 value\nsee 'kro help status'\n"},
        {{"--port", std::string(MissingPort()), "info"}, true, 3,
         "kro: cannot open a session on " + std::string(MissingPort()) + " at 115200 baud, parity None: no such port (File not found.)\n"},
        {{"--port", host, "info"}, false, 5, "kro: no reply within 200 ms: is the reader on " + host + " at 115200 baud? (try kro find)\n"},
    };
    for (const auto& c : cases) {
        if (c.reader) Sim();
        if (!c.reader) StopSim();
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) args.push_back("--json");  // after the command, as before it
            const RunResult result = RunProgram(kro, args);
            EXPECT_EQ(result.exit_code, c.exit_code) << c.err << result.err;
            if (c.exit_code == 0) continue;
            EXPECT_EQ(result.err, c.err);
            if (!json) continue;
            const kro::text::Json object = kro::text::Json::parse(result.out);
            EXPECT_EQ(object["result"], c.exit_code) << result.out;
            EXPECT_EQ(object["error"], c.err.substr(5, c.err.find('\n') - 5)) << result.out;
        }
    }
    // kro-sim and kro-spy: the same words, and the same code for a port that does not open.
    const std::string missing = std::string(MissingPort());
    const RunResult sim = RunProgram(ProgramDir() + "kro-sim.exe", {"--port", missing});
    EXPECT_EQ(sim.exit_code, 3);
    EXPECT_EQ(sim.err, "kro-sim: cannot open " + missing + ": no such port (File not found.)\n");
    const RunResult spy = RunProgram(ProgramDir() + "kro-spy.exe", {"--host", missing, "--reader", host});
    EXPECT_EQ(spy.exit_code, 3);
    EXPECT_EQ(spy.err, "kro-spy: cannot open " + missing + ": no such port (File not found.)\n");
}

// The options of the session before or after the command, help's own
// help, and each tool's version.
TEST_F(ToolsTest, OptionsBeforeOrAfterTheCommand) {
    Sim();
    const RunResult after = RunProgram(ProgramDir() + "kro.exe", {"info", "--port", std::string(HostPort()), "--json"});
    EXPECT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out.find("{\"command\":\"info\",\"result\":0,\"hardware\":\"KRO-HW 2.1\""), 0u) << after.out;
    const RunResult mixed = Kro({"--json", "status", "get", "--baud", "115200"});
    EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
    EXPECT_EQ(mixed.out.find("{\"command\":\"status\",\"result\":0"), 0u) << mixed.out;
    const RunResult help = RunProgram(ProgramDir() + "kro.exe", {"help", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, "usage: kro help [COMMAND]\nPrints the overview, or the help of one command.\n");
    for (const char* tool : {"kro", "kro-sim", "kro-spy"}) {
        const RunResult version = RunProgram(ProgramDir() + tool + ".exe", {"--version"});
        EXPECT_EQ(version.exit_code, 0) << tool;
        EXPECT_EQ(version.out.find(std::string(tool) + " 1."), 0u) << version.out;
        EXPECT_EQ(version.out.back(), '\n');
    }
}

// read-id with nothing back asks for the firmware version, to tell a
// reader without a key from no reader at all.
TEST_F(ToolsTest, ReadIdTellsNoKeyFromNoReply) {
    StartSim({"--key", ""});
    const RunResult no_key = Kro({"read-id"});
    EXPECT_EQ(no_key.exit_code, 1);
    EXPECT_EQ(no_key.err, "kro: read-id: no key at the reader (it answers, but sent no ID)\n");
    StopSim();
    const RunResult no_reply = RunProgram(ProgramDir() + "kro.exe", {"--port", std::string(HostPort()), "read-id"});
    EXPECT_EQ(no_reply.exit_code, 5);
    EXPECT_EQ(no_reply.err, "kro: no reply within 200 ms: is the reader on " + std::string(HostPort()) + " at 115200 baud? (try kro find)\n");
    StartSim();
}

// listen with a time-out and no --count that gets no ID at all exits 1, so
// a script can tell; a lost line is said once and waited out without
// spinning, and the IDs after its return still come.
TEST_F(ToolsTest, ListenWaitsOutALostLine) {
    const RunResult none = Kro({"listen", "--timeout", "1"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "listening for key IDs (Ctrl-C stops)\nkro: listen: no ID within 1 s\n");

    const std::string port = std::string(HostPort());
    Child listen(ProgramDir() + "kro.exe", {"--port", port, "--json", "listen", "--count", "1", "--timeout", "60"});
    Sleep(1500);  // no "listening" line with --json: its two reads
    ASSERT_TRUE(RigLink("down", "main"));
    const std::string lost = "kro: listen: lost the line on " + port + "; waiting for it to come back\n";
    for (int waited = 0; waited < 5000 && listen.Err().find(lost) == std::string::npos; waited += 20) Sleep(20);
    ASSERT_NE(listen.Err().find(lost), std::string::npos) << listen.Err();
    const double before = listen.CpuSeconds();
    Sleep(2000);
    EXPECT_LT(listen.CpuSeconds() - before, 0.3) << "seconds of processor time while the line was down";
    ASSERT_TRUE(RigLink("up", "main"));
    for (int waited = 0; waited < 5000 && listen.Err().find(" is back") == std::string::npos; waited += 20) Sleep(20);
    EXPECT_NE(listen.Err().find("kro: listen: the line on " + port + " is back\n"), std::string::npos) << listen.Err();
    ASSERT_TRUE(Sim().WaitForOutput("is back", 5000)) << Sim().Out();
    Sleep(500);  // a wait of the listener is under way on the new session
    Sim().Type("CAFE01");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.Err();
    EXPECT_EQ(Count(listen.Err(), "lost the line"), 1u) << listen.Err();
    const std::string out = listen.Out();
    EXPECT_NE(out.find("{\"command\":\"listen\",\"result\":0,\"event\":\"link-lost\",\"message\":\"" + lost.substr(5, lost.size() - 6) +
                       "\",\"port\":\"" + port + "\"}\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"event\":\"link-back\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"id\":\"CAFE01\""), std::string::npos) << out;
}

// A program in a console of its own (console_host), whose Ctrl-C the test
// presses once the program's output shows the state it means to interrupt.
class ConsoleRun {
public:
    explicit ConsoleRun(const std::vector<std::string>& program_and_args)
        : name_("kro-tools-test-ctrl-c-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial_)),
          press_(CreateEventA(nullptr, FALSE, FALSE, name_.c_str())),
          child_(ProgramDir() + "console_host.exe", std::vector<std::string>{name_} + program_and_args) {}
    ~ConsoleRun() { CloseHandle(press_); }
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // Presses Ctrl-C once the standard error holds text; false when it never did.
    bool PressCtrlCAfter(const std::string& text) {
        if (!child_.WaitForError(text, 30000)) return false;
        return SetEvent(press_) != 0;
    }
    kro::test::Child& child() { return child_; }

private:
    static inline int serial_ = 0;
    std::string name_;
    HANDLE press_;
    kro::test::Child child_;
};

// Ctrl-C: find says so and names the ports it left untried; a batch says
// how many of its commands ran. Both exit 130.
TEST_F(ToolsTest, CtrlCStopsFindAndABatch) {
    StopSim();  // nothing answers: find asks every baud
    ConsoleRun find({ProgramDir() + "kro.exe", "find"});
    EXPECT_TRUE(find.PressCtrlCAfter("looking for readers on")) << find.child().Err();
    EXPECT_EQ(find.child().Wait(60000), 130) << find.child().Err();
    EXPECT_NE(find.child().Err().find("kro: find: stopped by Ctrl-C; ports left untried: "), std::string::npos) << find.child().Err();
    EXPECT_NE(find.child().Err().find(std::string(HostPort())), std::string::npos) << find.child().Err();

    Sim();
    const std::string path = ProgramDir() + "tools_test_ctrl_c_batch.txt";
    std::ofstream(path, std::ios::binary) << "status get\nlisten --timeout 20\nstatus get\n";
    ConsoleRun batch({ProgramDir() + "kro.exe", "--port", std::string(HostPort()), "run", path});
    EXPECT_TRUE(batch.PressCtrlCAfter("listening for key IDs")) << batch.child().Err();
    EXPECT_EQ(batch.child().Wait(60000), 130) << batch.child().Err();
    DeleteFileA(path.c_str());
    EXPECT_EQ(Count(batch.child().Out(), "status: 0x"), 1u) << batch.child().Out();
    EXPECT_NE(batch.child().Err().find("kro: listen: stopped by Ctrl-C after 0 IDs\n"), std::string::npos) << batch.child().Err();
    EXPECT_NE(batch.child().Err().find("kro: run: stopped by Ctrl-C; 2 commands ran\n"), std::string::npos) << batch.child().Err();
}

// Watches the far end of a pty pair: when each question of find's came
// out of it. find opens this end too (Wine shares serial devices) but
// reads it only after each 200 ms wait; this reads it every 10 ms.
class QuestionWatch {
public:
    explicit QuestionWatch(const char* port) : port_(port) {
        handle_ = CreateFileA(("\\\\.\\" + port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return;
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = 10;
        SetCommTimeouts(handle_, &timeouts);
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        thread_ = std::thread([this] { Watch(); });
    }
    ~QuestionWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::string& port() const { return port_; }
    // When each question arrived, in milliseconds; read once find has ended.
    std::vector<double> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return arrivals_;
    }

private:
    void Watch() {
        const std::string question("\x1B\x42\x00\x00\x00\x5D\x0D", 7);  // the hardware version query
        std::string stream;
        while (!stop_) {
            char block[256];
            DWORD got = 0;
            if (!ReadFile(handle_, block, sizeof block, &got, nullptr) || got == 0) continue;
            const double now = static_cast<double>(GetTickCount64());
            stream.append(block, got);
            for (size_t at; (at = stream.find(question)) != std::string::npos;) {
                arrivals_.push_back(now);
                stream.erase(0, at + question.size());
            }
        }
    }

    std::string port_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<double> arrivals_;
};

// find asks every port at once: each baud is one round of questions to all
// ports and one wait for all of them, not one port's bauds after another's.
// Seen on the wire, at the far ends of two pairs: each port's first
// question comes before the other's last.
TEST_F(ToolsTest, FindAsksThePortsAtOnce) {
    StopSim();
    QuestionWatch a(SimPort()), b(kro::test::SpySimPort());  // find asks through HostPort and SpyReaderPort
    ASSERT_TRUE(a.open() && b.open());
    const size_t bauds = 5;
    const ULONGLONG start = GetTickCount64();
    const RunResult five = RunProgram(ProgramDir() + "kro.exe", {"find", "--baud", "115200,57600,38400,19200,9600"}, 120000);
    const double five_ms = static_cast<double>(GetTickCount64() - start);
    EXPECT_EQ(five.exit_code, 5) << five.err;
    for (const char* asked : {HostPort(), kro::test::SpyReaderPort()}) EXPECT_NE(five.err.find(asked), std::string::npos) << five.err;
    const std::vector<double> at_a = a.Stop(), at_b = b.Stop();
    ASSERT_EQ(at_a.size(), bauds) << "questions out of " << a.port() << "\n" << five.err;
    ASSERT_EQ(at_b.size(), bauds) << "questions out of " << b.port() << "\n" << five.err;
    // One port after the other would put one port's five questions (four
    // waits of 200 ms) before the other's first.
    EXPECT_LT(at_b.front(), at_a.back()) << "the ports were asked one after the other";
    EXPECT_LT(at_a.front(), at_b.back()) << "the ports were asked one after the other";
    // Each baud still waits for its answer: five waits one after another.
    EXPECT_GE(five_ms, bauds * 200.0 - 16) << "each baud still waits for its answer";
}

TEST_F(ToolsTest, PortsListsEveryPortThatOpens) {
    Sim();
    const RunResult ports = RunProgram(ProgramDir() + "kro.exe", {"ports"});
    EXPECT_EQ(ports.exit_code, 0) << ports.err;
    std::vector<std::string> lines;
    std::istringstream text(ports.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(0, line.find("  ")));
    for (const char* port : {HostPort(), SimPort(), NullPort(), kro::test::SpyReaderPort(), kro::test::SpySimPort()}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), port), lines.end()) << port << "\n" << ports.out;
    }
    for (const char* port : {MissingPort(), DeniedPort()}) {  // these do not open
        EXPECT_EQ(std::find(lines.begin(), lines.end(), port), lines.end()) << port << "\n" << ports.out;
    }
    const RunResult json = RunProgram(ProgramDir() + "kro.exe", {"ports", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const kro::text::Json first = kro::text::Json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(first["command"], "ports");
    EXPECT_TRUE(first["port"].is_string() && first["description"].is_string() && first["device"].is_string()) << first.dump();
    EXPECT_EQ(Count(json.out, "\"command\":\"ports\""), lines.size());
}

TEST_F(ToolsTest, SendWritesBytesAndShowsWhatCameBack) {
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
    EXPECT_EQ(bad.err, "kro: send: nothing came back within 200 ms: is the reader on " + std::string(HostPort()) +
                           " at 115200 baud? (try kro find)\n");
    const RunResult missing = RunProgram(ProgramDir() + "kro.exe", {"--port", std::string(MissingPort()), "send", "1B"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.err, "kro: send: cannot open " + std::string(MissingPort()) + ": no such port (File not found.)\n");
}

// A profile carries the hardware version of the reader it came from: one
// for other hardware is refused, naming both, unless --force.
TEST_F(ToolsTest, AProfileForOtherHardwareIsRefusedUnlessForced) {
    ExpectCommands({{{"status", "set", "0x00"}, 0, "status set to 0x00"}});
    const std::string path = ProgramDir() + "tools_test_other_hardware.json";
    std::ofstream(path, std::ios::binary) << R"({"format": "kro-profile/1", "hardware": "KRO-HW 3.0", "status": 7})";
    const RunResult refused = Kro({"config", "apply", path});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "kro: config apply: the profile is for hardware \"KRO-HW 3.0\", the reader is \"KRO-HW 2.1\"; nothing written "
                           "(--force applies it anyway)\n");
    const RunResult json = Kro({"config", "apply", path, "--json"});
    const kro::text::Json object = kro::text::Json::parse(json.out);
    EXPECT_EQ(object["result"], 1);
    EXPECT_EQ(object["profile_hardware"], "KRO-HW 3.0");
    EXPECT_EQ(object["reader_hardware"], "KRO-HW 2.1");
    ExpectCommands({{{"status", "get"}, 0, "status: 0x00"}});  // nothing written
    const RunResult forced = Kro({"config", "apply", path, "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_NE(forced.out.find("status               0x00                       0x07                       verified\n"), std::string::npos)
        << forced.out;
    // A dump that cannot be written says why.
    const RunResult dump = Kro({"config", "dump", "Z:\\no\\such\\dir\\x.json"});
    EXPECT_EQ(dump.exit_code, 2);
    EXPECT_EQ(dump.err, "kro: config dump: cannot write 'Z:\\no\\such\\dir\\x.json': Path not found.\n");
    DeleteFileA(path.c_str());
    Kro({"status", "set", "0x00"});
}

TEST_F(ToolsTest, ProfilesDumpEditAndApply) {
    const std::string path = ProgramDir() + "tools_test_profile.json";
    ExpectCommands({{{"reset-defaults"}, 0, "reset-defaults: frame sent"}, {{"config", "dump", path}, 0, "config dump: the profile is in"}});
    kro::text::Json profile = kro::text::Json::parse(ReadAll(path));
    EXPECT_EQ(profile["format"], "kro-profile/1");
    EXPECT_EQ(profile["status"], 0);
    EXPECT_EQ(profile["idcode"], kro::text::Json::array({0, 0}));
    EXPECT_EQ(profile["affixes"]["post"]["hex"], "0D");
    EXPECT_EQ(profile["affixes"]["post"]["text"], "\r");
    EXPECT_EQ(profile["hardware"], "KRO-HW 2.1");
    const RunResult to_stdout = Kro({"config", "dump"});
    EXPECT_EQ(kro::text::Json::parse(to_stdout.out), profile);

    // Edited as a user would: a new status, ID code and PreAmble.
    profile["status"] = 0x41;
    profile["idcode"] = {0x12, 0x34};
    profile["affixes"]["pre"] = {{"text", "<\x1B"}};
    std::ofstream(path, std::ios::binary) << profile.dump(2);

    const RunResult dry = Kro({"config", "apply", path, "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find("status               0x00                       0x41                       would change"), std::string::npos) << dry.out;
    ExpectCommands({{{"status", "get"}, 0, "status: 0x00"}});  // nothing written

    const RunResult apply = Kro({"config", "apply", path, "--save"});
    EXPECT_EQ(apply.exit_code, 0) << apply.out << apply.err << SimTrace();
    EXPECT_NE(apply.out.find("setting              before                     after                      verdict\n"), std::string::npos);
    EXPECT_NE(apply.out.find("status               0x00                       0x41                       verified\n"), std::string::npos) << apply.out;
    EXPECT_NE(apply.out.find("idcode               0x00 0x00                  0x12 0x34                  verified\n"), std::string::npos) << apply.out;
    EXPECT_NE(apply.out.find("affixes.pre          \"\"                         \"<\\e\"                      verified\n"), std::string::npos) << apply.out;
    EXPECT_NE(apply.out.find("affixes.post         \"\\r\"                       \"\\r\"                       unchanged\n"), std::string::npos) << apply.out;
    EXPECT_TRUE(Sim().WaitForOutput("settings saved to", 2000)) << Sim().Out();
    ExpectCommands({{{"status", "get"}, 0, "status: 0x41"}, {{"affix", "get", "pre"}, 0, "PreAmble: 3C 1B \"<\\e\" (2 bytes)"}});

    const RunResult again = Kro({"--json", "config", "apply", path});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err << SimTrace();
    const kro::text::Json table = kro::text::Json::parse(again.out);
    EXPECT_EQ(table["result"], 0);
    ASSERT_EQ(table["rows"].size(), 9u);
    for (const auto& row : table["rows"]) EXPECT_EQ(row["verdict"], "unchanged") << row.dump();
    EXPECT_EQ(table["rows"][0]["setting"], "status");
    EXPECT_EQ(table["rows"][0]["after"], 0x41);

    // Refused whole, before anything is sent: the status stays 0x41.
    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {"not json", "profile: not JSON: line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"},
        {R"({"format": "kro-profile/9", "status": 7})", "profile: 'format' is not \"kro-profile/1\""},
        {R"({"format": "kro-profile/1", "status": 7, "colour": 1})", "profile: unknown key 'colour'"},
        {R"({"format": "kro-profile/1", "status": 7, "uart": 256})", "profile: 'uart' must be a whole number from 0 to 255"},
        {R"({"format": "kro-profile/1", "status": 7, "affixes": {"pre": {"hex": ")" + std::string(512, 'A') + R"("}}})",
         "profile: 'affixes.pre.hex' is 256 bytes; the reader keeps at most 255"},
        {R"({"format": "kro-profile/1", "status": 7, "affixes": {"post": {"text": "a", "hex": "0D"}}})",
         "profile: 'affixes.post': text and hex disagree"},
    };
    for (const auto& c : bad) {
        std::ofstream(path, std::ios::binary) << c.text;
        const RunResult result = Kro({"config", "apply", path});
        EXPECT_EQ(result.exit_code, 2) << c.text;
        EXPECT_NE(result.err.find("kro: config apply: " + c.error + "\n"), std::string::npos) << result.err;
    }
    ExpectCommands({{{"status", "get"}, 0, "status: 0x41"}});

    // No reader: nothing verifies, nothing is saved.
    std::ofstream(path, std::ios::binary) << R"({"format": "kro-profile/1", "status": 7})";
    StopSim();
    const RunResult lost = RunProgram(ProgramDir() + "kro.exe", {"--port", std::string(HostPort()), "config", "apply", path, "--save"});
    EXPECT_EQ(lost.exit_code, 5);
    EXPECT_NE(lost.out.find("(no reply)"), std::string::npos) << lost.out;
    EXPECT_NE(lost.err.find("kro: config apply: not every setting verified; nothing saved"), std::string::npos) << lost.err;
    DeleteFileA(path.c_str());
    Kro({"reset-defaults"});
    Kro({"save"});
}

TEST_F(ToolsTest, RunBatchesCommandsInOneSession) {
    const std::string path = ProgramDir() + "tools_test_batch.txt";
    std::ofstream(path, std::ios::binary) << "# set, read, then a check that fails\n"
                                             "status set 0x21\n"
                                             "--json status get   # as JSON\n"
                                             "\n"
                                             "affix set pre \"a b\"\n"
                                             "status check 0x22\n"
                                             "uart get\n";
    const RunResult stops = Kro({"run", path});
    EXPECT_EQ(stops.exit_code, 1);
    EXPECT_NE(stops.out.find("status set to 0x21\n{\"command\":\"status\",\"result\":0,\"action\":\"get\",\"value\":33}\n"
                             "PreAmble set to 61 20 62 \"a b\" (3 bytes)\n"),
              std::string::npos)
        << stops.out;
    EXPECT_EQ(stops.out.find("uart:"), std::string::npos) << stops.out;
    EXPECT_NE(stops.err.find("kro: status check: the reader reports 0x21, not 0x22\n"), std::string::npos) << stops.err;
    const RunResult keeps = Kro({"run", path, "--keep-going"});
    EXPECT_EQ(keeps.exit_code, 1);
    EXPECT_NE(keeps.out.find("uart: 0x"), std::string::npos) << keeps.out;

    // A bad line anywhere: nothing runs.
    std::ofstream(path, std::ios::binary) << "status set 0x55\nstatus set 0x100\n";
    const RunResult bad = Kro({"run", path});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("kro: run: line 2: status value: '0x100' is out of range (0 to 255)"), std::string::npos) << bad.err;
    std::ofstream(path, std::ios::binary) << "--port COM1 info\n";
    EXPECT_NE(Kro({"run", path}).err.find("kro: run: line 1: --port is a session option: give it to kro run"), std::string::npos);
    ExpectCommands({{{"status", "get"}, 0, "status: 0x21"}});
    DeleteFileA(path.c_str());

    // From standard input.
    Child batch(ProgramDir() + "kro.exe", {"--port", std::string(HostPort()), "--json", "run", "-"});
    batch.Type("status set 0x00");
    batch.Type("affix set pre ''");
    batch.CloseInput();
    EXPECT_EQ(batch.Wait(30000), 0) << batch.Err();
    EXPECT_EQ(batch.Out(), "{\"command\":\"status\",\"result\":0,\"action\":\"set\",\"value\":0}\n"
                           "{\"command\":\"affix\",\"result\":0,\"action\":\"set\",\"affix\":\"PreAmble\",\"text\":\"\",\"text_hex\":\"\"}\n");
}

TEST_F(ToolsTest, ListenSplitsTheBytesIntoWholeIds) {
    Sim();  // the reader's defaults: no PreAmble, PostAmble CR
    const HANDLE reader = kro::test::OpenSimulatorPort();  // beside kro-sim: writes on it reach kro as the reader's
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const auto send = [&](const std::string& bytes) {
        DWORD written = 0;
        WriteFile(reader, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    };
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> sends;  // 350 ms apart: more than one wait of listen
        std::vector<std::string> lines;
    } cases[] = {
        {{"--count", "3"}, {"AB12\rCD34\r", "EF", "56\r"},
         {"  ID 41 42 31 32 \"AB12\" (4 bytes)", "  ID 43 44 33 34 \"CD34\" (4 bytes)", "  ID 45 46 35 36 \"EF56\" (4 bytes)"}},
        {{"--count", "1", "--raw"}, {"AB\rCD\r"}, {"  ID 41 42 0D 43 44 0D \"AB\\rCD\\r\" (6 bytes)"}},
        {{"--count", "2", "--json"}, {"AB\r", "\xE9\r"},
         {"\"id\":\"AB\",\"id_hex\":\"41 42\",\"raw_hex\":\"41 42 0D\"}", "\"id\":\"\\u00e9\",\"id_hex\":\"E9\",\"raw_hex\":\"E9 0D\"}"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", std::string(HostPort())};
        std::vector<std::string> options = c.options;
        const bool json = std::find(options.begin(), options.end(), "--json") != options.end();
        if (json) options.erase(std::find(options.begin(), options.end(), "--json"));
        if (json) args.push_back("--json");
        args.push_back("listen");
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--timeout", "20"});
        Child listen(ProgramDir() + "kro.exe", args);
        if (json) {
            Sleep(1500);  // no "listening" line with --json: give it time for its two reads
        } else {
            for (int waited = 0; waited < 10000 && listen.Err().find("listening") == std::string::npos; waited += 20) Sleep(20);
        }
        Sleep(300);
        for (const std::string& bytes : c.sends) {
            send(bytes);
            Sleep(350);
        }
        EXPECT_EQ(listen.Wait(10000), 0) << listen.Err();
        const std::string out = listen.Out();
        size_t events = 0;
        for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) ++events;
        EXPECT_EQ(events, c.lines.size()) << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    }
    CloseHandle(reader);
}

TEST_F(ToolsTest, TheVirtualReaderWaitsOutALostLinkAndServesItsReturn) {
    ASSERT_EQ(Kro({"info"}).exit_code, 0);
    const std::string port = std::string(SimPort());
    ASSERT_TRUE(RigLink("down", "main"));
    ASSERT_TRUE(Sim().WaitForOutput("lost the link on " + port, 5000)) << Sim().Out();
    // Waiting, not spinning: next to no processor time over two seconds.
    const double before = Sim().CpuSeconds();
    Sleep(2000);
    const double used = Sim().CpuSeconds() - before;
    EXPECT_GT(before, 0.0) << "the processor time of a program that started is read";
    EXPECT_LT(used, 0.3) << "seconds of processor time while the link was down";
    ASSERT_TRUE(RigLink("up", "main"));
    ASSERT_TRUE(Sim().WaitForOutput("the link on " + port + " is back", 5000)) << Sim().Out();
    EXPECT_EQ(Count(Sim().Out(), "lost the link"), 1u) << Sim().Out();
    const RunResult info = Kro({"info"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("hardware: KRO-HW 2.1"), std::string::npos) << info.out;
}

// Stray bytes that begin a long affix set, then silence: the virtual reader
// drops them and answers the next query as such, as a real receiver does.
TEST_F(ToolsTest, TheVirtualReaderDropsAFrameCutShort) {
    Sim();
    ASSERT_EQ(Kro({"status", "set", "0x33"}).exit_code, 0);
    const std::string path = "\\\\.\\" + std::string(HostPort());
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const uint8_t stray[] = {0x1B, 0x42, 0x21, 0xFF};
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, stray, sizeof stray, &written, nullptr));
    CloseHandle(port);
    ASSERT_TRUE(Sim().WaitForOutput("dropped 1B 42 21 FF (frame cut short)", 3000)) << Sim().Out();
    const RunResult status = Kro({"status", "get"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("status: 0x33"), std::string::npos) << status.out;
    const RunResult pre = Kro({"affix", "get", "pre"});  // the stray length byte set nothing
    EXPECT_EQ(pre.exit_code, 0) << pre.err;
    EXPECT_EQ(pre.out.find("(255 bytes)"), std::string::npos) << pre.out;
}

TEST_F(ToolsTest, HostsCallEveryExportThroughTheImportLibrary) {
    for (const char* host : {"c_host.exe", "cpp_host.exe"}) {
        StartSim();  // its defaults: the hosts expect them
        const RunResult result = RunProgram(ProgramDir() + host, {std::string(HostPort()), KRO_SAMPLE_IMAGE}, 60000);
        EXPECT_EQ(result.exit_code, 0) << host << "\n" << result.out << result.err << SimTrace();
        EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("ok   CloseKROService"), std::string::npos) << result.out;
    }
}

// kro -> kro-spy -> kro-sim: kro on the host's port, the spy on the other
// end of that pair and on the second pair, kro-sim behind it.
class SpyTest : public ToolsTest {
protected:
    void SetUp() override { StopSim(); }
    void TearDown() override {
        spy_.reset();
        reader_.reset();
    }

    // kro-sim behind the spy, with extra arguments.
    void StartReader(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--port", std::string(kro::test::SpySimPort()), "--trace"};
        args.insert(args.end(), extra.begin(), extra.end());
        reader_ = std::make_unique<Child>(ProgramDir() + "kro-sim.exe", args);
        ASSERT_TRUE(reader_->WaitForOutput("serving", 10000)) << reader_->Err();
    }
    void StartSpy(std::vector<std::string> extra = {}) {
        DeleteFileA(kJsonl.c_str());
        DeleteFileA(kTrace.c_str());
        std::vector<std::string> args = {"--host", std::string(SimPort()), "--reader", std::string(kro::test::SpyReaderPort()),
                                         "--jsonl", kJsonl, "--trace", kTrace, "--pcap", kPcap};
        args.insert(args.end(), extra.begin(), extra.end());
        spy_ = std::make_unique<Child>(ProgramDir() + "kro-spy.exe", args);
        ASSERT_TRUE(spy_->WaitForOutput("watching the line", 10000)) << spy_->Err();
    }
    // Lets the spy see the last answers end, then stops it; its files are
    // kept as NAME.jsonl and NAME.pcapng for the dissector's test.
    void StopSpy(const std::string& keep_as) {
        Sleep(1000);  // far past the spy's last deadline (an answer ends 20 ms after its last byte)
        spy_.reset();
        for (const auto& [from, ext] : {std::pair{kJsonl, ".jsonl"}, std::pair{kPcap, ".pcapng"}}) {
            EXPECT_TRUE(CopyFileA(from.c_str(), (ProgramDir() + keep_as + ext).c_str(), FALSE)) << from;
        }
    }
    static RunResult KroDirect(const std::vector<std::string>& args, DWORD timeout_ms = 60000) {
        std::vector<std::string> all = {"--port", std::string(HostPort())};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(ProgramDir() + "kro.exe", all, timeout_ms);
    }
    // The JSON lines as "dir kind hex | name | request late" each.
    static std::vector<std::string> Events() {
        std::vector<std::string> events;
        std::istringstream lines(ReadAll(kJsonl));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json event = nlohmann::json::parse(line);
            std::string text = event.at("dir").get<std::string>() + " " + event.at("kind").get<std::string>() + " " +
                               event.at("hex").get<std::string>() + " | " + event.at("name").get<std::string>();
            if (event.contains("request")) {
                text += " | " + event.at("request").get<std::string>() + (event.at("late").get<bool>() ? " late" : "");
                EXPECT_TRUE(event.at("delay_ms").is_number()) << line;
            }
            EXPECT_TRUE(event.at("t_ms").is_number()) << line;
            events.push_back(text);
        }
        return events;
    }

    static const std::string kJsonl, kTrace, kPcap;
    std::unique_ptr<Child> spy_, reader_;
};
const std::string SpyTest::kJsonl = ProgramDir() + "spy_test.jsonl";
const std::string SpyTest::kTrace = ProgramDir() + "spy_test_trace.txt";
const std::string SpyTest::kPcap = ProgramDir() + "spy_test.pcapng";

std::string Upper(const std::string& bytes) { return kro::text::HexString(kro::text::Bytes(bytes.begin(), bytes.end())); }

// Every command through the spy, the trace and JSON lines checked, then the
// recording replayed to a second kro session, which gets the same results.
TEST_F(SpyTest, EveryCommandPassesTheSpyAndItsRecordingReplays) {
    StartReader();
    StartSpy();
    const std::vector<std::vector<std::string>> commands = {
        {"info"},
        {"status", "set", "0x41"},
        {"status", "get"},
        {"uart", "set", "7"},
        {"uart", "get"},
        {"idcode", "set", "0x12", "0x34"},
        {"idcode", "get"},
        {"read-id"},
        {"read-id", "--alt"},
        {"affix", "set", "post", "--ps2", ">"},
        {"affix", "get", "post", "--ps2"},
        {"affix", "get", "pre"},
        {"buzzer"},
        {"save"},
        {"reset-defaults"},
        {"status", "get"},
        {"fw-update", KRO_SAMPLE_IMAGE},
    };
    std::vector<RunResult> results;
    for (const auto& command : commands) {
        results.push_back(KroDirect(command));
        EXPECT_EQ(results.back().exit_code, 0) << command[0] << "\n" << results.back().out << results.back().err;
    }
    // listen: the reader's own bytes pass too.
    Child listen(ProgramDir() + "kro.exe", {"--port", std::string(HostPort()), "listen", "--count", "1", "--timeout", "20"});
    for (int waited = 0; waited < 10000 && listen.Err().find("listening") == std::string::npos; waited += 20) Sleep(20);
    Sleep(1100);  // past the spy's horizon for a late answer to listen's PostAmble query
    reader_->Type("CAFE01");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.Out() << listen.Err();
    EXPECT_NE(listen.Out().find("CAFE01"), std::string::npos) << listen.Out();
    StopSpy("spy_recording");

    const std::string hw = Upper("KRO-HW 2.1"), fw = Upper("4QN7-3.2"), id = Upper("0A1B2C3D4E5F");
    const std::string ldr = Upper("LDR-1.00");
    const std::vector<std::string> expected = {
        "host command 1B 42 00 00 00 5D 0D | hardware version",
        "reader answer " + hw + " | \"KRO-HW 2.1\" | 1B 42 00 00 00 5D 0D",
        "host command 1B 42 01 00 00 5E 0D | firmware version",
        "reader answer " + fw + " | \"4QN7-3.2\" | 1B 42 01 00 00 5E 0D",
        "host command 1B 42 02 01 41 A1 0D | status set 0x41",
        "reader answer 41 | \"A\" | 1B 42 02 01 41 A1 0D",
        "host command 1B 42 02 00 00 5F 0D | status get",
        "reader answer 41 | \"A\" | 1B 42 02 00 00 5F 0D",
        "host command 1B 42 03 01 07 68 0D | UART set 0x07",
        "reader answer 07 | \"\\a\" | 1B 42 03 01 07 68 0D",
        "host command 1B 42 03 00 00 60 0D | UART get",
        "reader answer 07 | \"\\a\" | 1B 42 03 00 00 60 0D",
        "host command 1B 42 11 12 34 B4 0D | ID code set 0x12 0x34",
        "reader answer 12 34 | \"\\x124\" | 1B 42 11 12 34 B4 0D",
        "host command 1B 42 10 00 00 6D 0D | ID code get",
        "reader answer 12 34 | \"\\x124\" | 1B 42 10 00 00 6D 0D",
        "host command 1B 42 12 00 00 6F 0D | read ID",
        "reader answer " + id + " | \"0A1B2C3D4E5F\" | 1B 42 12 00 00 6F 0D",
        "host command 1B 42 12 01 00 70 0D | read ID, second form (with PreAmble and PostAmble)",
        "reader answer " + id + " 0D | \"0A1B2C3D4E5F\\r\" | 1B 42 12 01 00 70 0D",
        "host affix-set 1B 42 35 01 3E | PostAmblePS2 set \">\" (1 bytes)",
        "reader answer 01 3E | \"\\x01>\" | 1B 42 35 01 3E",
        "host command 1B 42 34 00 00 95 0D | PostAmblePS2 get",
        "reader answer 01 3E | \"\\x01>\" | 1B 42 34 00 00 95 0D",
        "host command 1B 42 20 00 00 7D 0D | PreAmble get",
        "reader answer 00 | \"\\x00\" | 1B 42 20 00 00 7D 0D",
        "host command 1B 42 40 00 00 9D 0D | buzzer",
        "host command 1B 42 F0 01 00 4E 0D | save settings",
        "host command 1B 42 F0 00 00 4D 0D | restore defaults",
        "host command 1B 42 02 00 00 5F 0D | status get",
        "reader answer 00 | \"\\x00\" | 1B 42 02 00 00 5F 0D",
        // fw-update: the version queries around it are left out below
        "host command 1B 42 FF 00 00 5C 0D | loader entry",
        "host loader 40 52 42 00 00 00 0D | loader 'B'",
        "host image  | firmware image: 5515 bytes, 129 lines",
        "host loader 40 52 45 00 00 00 0D | loader 'E'",
        "reader answer " + ldr + " 37 | \"LDR-1.007\" | 40 52 45 00 00 00 0D",
        "host loader 40 52 45 00 00 00 0D | loader 'E'",
        "reader answer " + ldr + " 37 | \"LDR-1.007\" | 40 52 45 00 00 00 0D",
        "host loader 40 52 46 00 00 00 0D | loader 'F'",
        // listen: kro reads the affixes that frame an ID, then the reader sends one by itself
        "host command 1B 42 20 00 00 7D 0D | PreAmble get",
        "reader answer 00 | \"\\x00\" | 1B 42 20 00 00 7D 0D",
        "host command 1B 42 24 00 00 85 0D | PostAmble get",
        "reader answer 01 0D | \"\\x01\\r\" | 1B 42 24 00 00 85 0D",
        "reader unsolicited " + Upper("CAFE01") + " 0D | \"CAFE01\\r\"",
    };
    std::vector<std::string> events = Events();
    // The firmware update asks for the firmware version before it (the
    // library, and kro itself) and after it; those exchanges are not counted.
    const size_t update = 31;
    ASSERT_GT(events.size(), update);
    const auto version_query = [](const std::string& event) { return event.find("1B 42 01 00 00 5E 0D") != std::string::npos; };
    events.erase(std::remove_if(events.begin() + update, events.end(), version_query), events.end());
    EXPECT_EQ(events, expected);

    // The trace: one line per event, in the same order, after the spy's own first line.
    std::vector<std::string> trace;
    std::istringstream lines(ReadAll(kTrace));
    for (std::string line; std::getline(lines, line);) trace.push_back(line.substr(line.find("] ") + 2));
    ASSERT_EQ(trace.size(), Events().size() + 1) << ReadAll(kTrace);
    EXPECT_EQ(trace[0].find("watching the line between the host on"), 0u) << trace[0];
    // Line for line: each names the event's direction, bytes and name, as its JSON line does.
    std::istringstream json_lines(ReadAll(kJsonl));
    size_t number = 1;
    for (std::string line; std::getline(json_lines, line) && number < trace.size(); ++number) {
        const nlohmann::json event = nlohmann::json::parse(line);
        std::string dir = event.at("dir").get<std::string>();
        dir.resize(8, ' ');
        const std::string hex = event.at("hex").get<std::string>();
        const std::string start = dir + (hex.empty() ? "" : hex + "  ") +
                                  (event.at("kind") == "no-answer" ? "no answer to " : event.at("name").get<std::string>());
        EXPECT_EQ(trace[number].substr(0, start.size()), start) << line;
    }
    EXPECT_EQ(trace[7], "host    1B 42 02 00 00 5F 0D  status get, check ok");
    EXPECT_EQ(trace[8].find("reader  41  \"A\"  answer to status get after "), 0u) << trace[8];
    EXPECT_EQ(trace[8].find("LATE"), std::string::npos) << trace[8];
    EXPECT_EQ(trace[27], "host    1B 42 40 00 00 9D 0D  buzzer, check ok");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "host    firmware image: 5515 bytes, 129 lines"), trace.end());
    EXPECT_EQ(trace.back().find("reader  43 41 46 45 30 31 0D  \"CAFE01\\r\"  sent by the reader on its own"), 0u) << trace.back();

    // The recording replayed: a second session gets the same results.
    reader_.reset();
    const std::string recording = ReadAll(kJsonl);
    std::ofstream(kJsonl + ".replay", std::ios::binary) << recording;
    StartSim({"--replay", kJsonl + ".replay"});
    for (size_t i = 0; i < commands.size(); ++i) {
        const RunResult again = KroDirect(commands[i]);
        EXPECT_EQ(again.exit_code, results[i].exit_code) << commands[i][0];
        // fw-update: its result, without the time it took.
        const auto timeless = [](std::string out) {
            const size_t at = out.find("done in ");
            return at == std::string::npos ? out : out.substr(out.rfind('\n', at) + 1, at) + out.substr(out.find(" s (", at));
        };
        EXPECT_EQ(timeless(again.out), timeless(results[i].out)) << commands[i][0];
        if (commands[i][0] == "fw-update") {  // the progress bar, with its times, on standard error
            EXPECT_NE(again.err.find("fw-update: 100%  5773 of 5773 bytes"), std::string::npos) << again.err;
        } else {
            EXPECT_EQ(again.err, results[i].err) << commands[i][0];
        }
    }
    const RunResult unknown = KroDirect({"uart", "set", "9"});
    EXPECT_EQ(unknown.exit_code, 1);  // no answer to the set; the read-back, recorded, reports another value
    EXPECT_TRUE(Sim().WaitForOutput("not in the recording: 1B 42 03 01 09 6A 0D  UART set 0x09; no answer", 3000)) << Sim().Out();
    StopSim();
    DeleteFileA((kJsonl + ".replay").c_str());
}

// The reader's port goes away and comes back: the spy says so once, waits
// without spinning, and passes frames again once it is back.
TEST_F(SpyTest, ALostReaderPortIsWaitedOut) {
    StartReader();
    StartSpy();
    ASSERT_EQ(KroDirect({"info"}).exit_code, 0);
    const std::string port = std::string(kro::test::SpyReaderPort());
    ASSERT_TRUE(RigLink("down", "spy"));
    ASSERT_TRUE(spy_->WaitForOutput("lost the link on " + port, 5000)) << spy_->Out();
    const double before = spy_->CpuSeconds();
    Sleep(2000);
    EXPECT_LT(spy_->CpuSeconds() - before, 0.3) << "seconds of processor time while the port was away";
    EXPECT_EQ(KroDirect({"status", "get"}).exit_code, 5);  // nowhere to pass it on to
    ASSERT_TRUE(RigLink("up", "spy"));
    ASSERT_TRUE(spy_->WaitForOutput("the link on " + port + " is back", 5000)) << spy_->Out();
    ASSERT_TRUE(reader_->WaitForOutput("is back", 5000)) << reader_->Out();
    EXPECT_EQ(Count(spy_->Out(), "lost the link"), 1u) << spy_->Out();
    const RunResult info = KroDirect({"info"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("hardware: KRO-HW 2.1"), std::string::npos) << info.out;
    // The loss, the bytes that had nowhere to go and the return are events
    // in the files too, in their order (kept for the dissector's test).
    StopSpy("spy_link");
    std::vector<std::string> link_events;
    for (const std::string& event : Events()) {
        if (event.find("link-") != std::string::npos || event.find("not-passed-on") != std::string::npos) link_events.push_back(event);
    }
    const std::vector<std::string> expected = {
        "reader link-lost  | lost the link on " + port + " (",
        "host not-passed-on 1B 42 02 00 00 5F 0D | 7 bytes from the host not passed on: the link on " + port + " is down",
        "reader link-back  | the link on " + port + " is back",
    };
    ASSERT_EQ(link_events.size(), expected.size()) << ReadAll(kJsonl);
    EXPECT_EQ(link_events[0].substr(0, expected[0].size()), expected[0]);  // then the system's words for the error
    EXPECT_NE(link_events[0].find("); waiting for it to come back"), std::string::npos) << link_events[0];
    EXPECT_EQ(link_events[1], expected[1]);
    EXPECT_EQ(link_events[2], expected[2]);
}

// A reader that answers after the library's window: the spy flags it.
TEST_F(SpyTest, ALateAnswerIsFlagged) {
    const std::string script = ProgramDir() + "spy_late_script.jsonl";  // not the kept recording, spy_late.jsonl
    std::ofstream(script, std::ios::binary)
        << "{\"dir\":\"host\",\"kind\":\"command\",\"hex\":\"1B 42 02 00 00 5F 0D\"}\n"
        << "{\"dir\":\"reader\",\"kind\":\"answer\",\"hex\":\"41\",\"request\":\"1B 42 02 00 00 5F 0D\",\"delay_ms\":300}\n";
    StartReader({"--replay", script});
    StartSpy({"--quiet"});
    const RunResult status = KroDirect({"status", "get"});
    EXPECT_EQ(status.exit_code, 5) << status.out;  // the answer came too late for the library
    EXPECT_EQ(spy_->Out().find("status get"), std::string::npos) << "--quiet: " << spy_->Out();
    StopSpy("spy_late");
    const std::vector<std::string> expected = {
        "host command 1B 42 02 00 00 5F 0D | status get",
        "reader no-answer  | no answer within 200 ms | 1B 42 02 00 00 5F 0D",
        "reader answer 41 | \"A\" | 1B 42 02 00 00 5F 0D late",
    };
    EXPECT_EQ(Events(), expected);
    EXPECT_NE(ReadAll(kTrace).find("answer to status get after 3"), std::string::npos) << ReadAll(kTrace);
    EXPECT_NE(ReadAll(kTrace).find(", LATE: past the library's 200 ms window"), std::string::npos) << ReadAll(kTrace);
    DeleteFileA(script.c_str());
}

// A request sent while the one before it is unanswered: the spy flags it,
// gives the earlier one its no-answer then, and marks the bytes that came
// while both windows were open as answering either.
TEST_F(SpyTest, AnOverlappingRequestIsFlagged) {
    const std::string script = ProgramDir() + "spy_overlap_script.jsonl";
    std::ofstream(script, std::ios::binary)
        << "{\"dir\":\"host\",\"kind\":\"command\",\"hex\":\"1B 42 02 00 00 5F 0D\"}\n"
        << "{\"dir\":\"reader\",\"kind\":\"answer\",\"hex\":\"41\",\"request\":\"1B 42 02 00 00 5F 0D\",\"delay_ms\":120}\n";
    StartReader({"--replay", script});
    StartSpy({"--quiet"});
    const HANDLE host = CreateFileA(("\\\\.\\" + std::string(HostPort())).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    const uint8_t status_get[] = {0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x0D}, uart_get[] = {0x1B, 0x42, 0x03, 0x00, 0x00, 0x60, 0x0D};
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(host, status_get, sizeof status_get, &written, nullptr));
    Sleep(50);
    EXPECT_TRUE(WriteFile(host, uart_get, sizeof uart_get, &written, nullptr));
    Sleep(600);
    CloseHandle(host);
    StopSpy("spy_overlap");
    std::vector<nlohmann::json> events;
    std::istringstream lines(ReadAll(kJsonl));
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 4u) << ReadAll(kJsonl);
    EXPECT_EQ(events[0].at("name"), "status get");
    EXPECT_EQ(events[1].at("kind"), "no-answer");
    EXPECT_EQ(events[1].at("name"), "no answer before the next request");
    EXPECT_EQ(events[1].at("request_name"), "status get");
    EXPECT_EQ(events[2].at("name"), "UART get");
    EXPECT_EQ(events[2].value("overlap", false), true) << events[2];
    EXPECT_EQ(events[2].value("earlier_request_name", ""), "status get") << events[2];
    EXPECT_EQ(events[3].at("kind"), "answer");
    EXPECT_EQ(events[3].at("hex"), "41");
    EXPECT_EQ(events[3].value("ambiguous", false), true) << events[3];
    EXPECT_EQ(events[3].value("other_request", ""), "1B 42 02 00 00 5F 0D") << events[3];
    EXPECT_NE(ReadAll(kTrace).find("UART get, check ok, sent while status get was unanswered"), std::string::npos) << ReadAll(kTrace);
    EXPECT_NE(ReadAll(kTrace).find("may answer the earlier status get as well"), std::string::npos) << ReadAll(kTrace);
    DeleteFileA(script.c_str());
}

}  // namespace
