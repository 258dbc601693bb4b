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
#include "rig_ports.h"
#include "standin_files.h"
#include "tool_output.h"

namespace {

using kro::test::Child;
using kro::test::Count;
using kro::test::DeniedPort;
using kro::test::HostPort;
using kro::test::kRecoveryAdvice;
using kro::test::LastLine;
using kro::test::MissingPort;
using kro::test::NullPort;
using kro::test::ProgramDir;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::SimPort;
using kro::test::Wide;
using kro::test::WriteLargeImage;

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

// One of each command, so kro.exe is seen working on Windows; the native
// tests go through each command's cases.
TEST_F(ToolsTest, EveryCommandAgainstTheVirtualReader) {
    ExpectCommands({
        {{"info"}, 0, "hardware: KRO-HW 2.1\nfirmware: 4QN7-3.2"},
        {{"status", "set", "0x41"}, 0, "status set to 0x41"},
        {{"status", "get"}, 0, "status: 0x41"},
        {{"status", "check", "0x42"}, 1, "kro: status check: the reader reports 0x41, not 0x42\n"},
        {{"uart", "set", "7"}, 0, "uart set to 0x07"},
        {{"uart", "get"}, 0, "uart: 0x07"},
        {{"idcode", "set", "0x12", "0x34"}, 0, "idcode set to 0x12 0x34"},
        {{"idcode", "get"}, 0, "idcode: 0x12 0x34"},
        {{"read-id"}, 0, "ID: 30 41 31 42 32 43 33 44 34 45 35 46 \"0A1B2C3D4E5F\" (12 bytes)"},
        {{"read-id", "--alt"}, 0, "ID: 30 41 31 42 32 43 33 44 34 45 35 46 0D \"0A1B2C3D4E5F\\r\" (13 bytes)"},
        {{"buzzer"}, 0, "buzzer: frame sent"},
        {{"affix", "set", "pre", "<\\x1B>"}, 0, "PreAmble set to 3C 1B 3E \"<\\e>\" (3 bytes)"},
        {{"affix", "get", "post", "--ps2"}, 0, "PostAmblePS2: "},
        {{"reset-defaults"}, 0, "reset-defaults: frame sent"},
        {{"status", "get"}, 0, "status: 0x00"},
    });
    EXPECT_TRUE(Sim().WaitForOutput("buzzer: beep", 2000));
    EXPECT_TRUE(Sim().WaitForOutput("settings restored to their defaults", 2000));
}

// A bad command line in the Windows build's own words: COM port names and
// the system's reasons. The native tests go through the other usage errors.
TEST_F(ToolsTest, BadArgumentsGetOneLineAndAHint) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"kro.exe", {"info"}, "kro: no port given (--port COMn)\nsee 'kro help info'\n"},
        {"kro.exe", {"--port", "C:\\windows", "info"}, "kro: --port 'C:\\windows' is not a port name (such as COM3)\nsee 'kro help info'\n"},
        // A file that cannot be read: the system's reason.
        {"kro.exe", {"--port", "COM11", "config", "apply", "Z:\\no\\such\\profile.json"},
         "kro: config apply: cannot read the profile 'Z:\\no\\such\\profile.json': Path not found.\n"},
        {"kro.exe", {"--port", "COM11", "run", "Z:\\no\\such\\dir\\batch.txt"}, "kro: run: cannot read 'Z:\\no\\such\\dir\\batch.txt': Path not found.\n"},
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

// The Windows errors of a port that gives no session, in kro's words.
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
}

// Ctrl-C: find says so and names the ports it left untried; a batch says
// how many of its commands ran. Both exit 130.
TEST_F(ToolsTest, CtrlCStopsFindAndABatch) {
    StopSim();  // nothing answers: find asks every baud
    const RunResult find = RunProgram(ProgramDir() + "console_host.exe", {"500", ProgramDir() + "kro.exe", "find"}, 60000);
    EXPECT_EQ(find.exit_code, 130) << find.err;
    EXPECT_NE(find.err.find("kro: find: stopped by Ctrl-C; ports left untried: "), std::string::npos) << find.err;
    EXPECT_NE(find.err.find(std::string(HostPort())), std::string::npos) << find.err;

    Sim();
    const std::string path = ProgramDir() + "tools_test_ctrl_c_batch.txt";
    std::ofstream(path, std::ios::binary) << "status get\nlisten --timeout 20\nstatus get\n";
    const RunResult batch = RunProgram(ProgramDir() + "console_host.exe",
                                       {"2500", ProgramDir() + "kro.exe", "--port", std::string(HostPort()), "run", path}, 60000);
    DeleteFileA(path.c_str());
    EXPECT_EQ(batch.exit_code, 130) << batch.err;
    EXPECT_EQ(Count(batch.out, "status: 0x"), 1u) << batch.out;
    EXPECT_NE(batch.err.find("kro: listen: stopped by Ctrl-C after 0 IDs\n"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("kro: run: stopped by Ctrl-C; 2 commands ran\n"), std::string::npos) << batch.err;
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
