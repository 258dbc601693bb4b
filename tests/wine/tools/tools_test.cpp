// What only the Windows build of the tools shows, through the rig's pty
// pairs: kro against kro-sim once for every command, the COM port names and
// the system's words, kro's PS/2 exchanges with the stand-in port-access
// library's reader (under Xvfb), Ctrl-C at a console, file names the ANSI
// code page cannot hold, find and ports over the COM ports; and the small
// hosts, which call every export through the import library. The tools'
// shared behaviour is tested natively (tests/native/pty).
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
using kro::test::CommandCase;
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
    // How far a kro run that has not ended got: the stand-in makes its write
    // log when it is loaded; kro shows its exchange window before the
    // exchange and needs the foreground for it; a run that waits uses no
    // processor time, one that spins does.
    std::string StateOf(const Child& kro) const {
        const bool loaded = GetFileAttributesA(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES;
        const HWND window = FindWindowA("KroPs2Exchange", nullptr), foreground = GetForegroundWindow();
        char title[128] = "";
        if (foreground != nullptr) GetWindowTextA(foreground, title, sizeof title);
        std::ostringstream state;
        state << "\nkro did not end in time: the stand-in library " << (loaded ? "was loaded" : "was not loaded")
              << "; kro's exchange window " << (window == nullptr ? "was not made" : IsWindowVisible(window) ? "is shown" : "is hidden")
              << (window != nullptr && window == foreground ? " and has the foreground" : "") << "; the foreground window: "
              << (foreground == nullptr ? std::string("none") : "\"" + std::string(title) + "\"") << "; kro used " << kro.CpuSeconds()
              << " s of processor time; writes the reader saw: " << ReaderSaw().size();
        return state.str();
    }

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

    void ExpectCommands(const std::vector<CommandCase>& cases) {
        kro::test::ExpectCommands(cases, [this](const std::vector<std::string>& args) { return Kro(args); }, [] { return SimTrace(); });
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
        Child kro(folder.Kro(), c.args);
        const int exit_code = kro.Wait(30000);
        // A run that did not end is described while it still runs.
        EXPECT_EQ(exit_code, 0) << kro.Err() << (exit_code == -1 ? folder.StateOf(kro) : "");
        EXPECT_EQ(kro.Out(), c.out);
        EXPECT_EQ(kro.Err(), "");  // also: kro's window had the keyboard focus
        const std::vector<kro::standin::PortWrite> writes = folder.ReaderSaw();
        Values values;
        for (const kro::standin::PortWrite& write : writes) {
            EXPECT_EQ(write.port, 0x60);
            values.push_back(write.value);
        }
        EXPECT_EQ(values, c.writes);
    }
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

TEST_F(ToolsTest, CtrlCIsRefusedDuringAnUpdate) {
    const std::string path = ProgramDir() + "tools_test_ctrl_c_image.hex";
    const uint64_t line_bytes = WriteLargeImage(path, 100000);
    const std::vector<std::string> update = {ProgramDir() + "kro.exe", "--port", std::string(HostPort()), "fw-update", path};
    const std::string refused = "kro: Ctrl-C refused: cutting a firmware update short is unsafe (Ctrl-C again within 2 s stops kro)\n";

    // One press once the update streams (and another 2.5 s later): refused, the update runs to its end.
    Sim();
    ConsoleRun kept_run(update);
    EXPECT_TRUE(kept_run.PressCtrlCAfter("fw-update: ")) << kept_run.child().Err();
    EXPECT_TRUE(kept_run.child().WaitForError(refused, 30000)) << kept_run.child().Err();
    Sleep(2500);
    kept_run.PressCtrlCAfter(refused);
    const RunResult kept = {kept_run.child().Wait(120000), kept_run.child().Out(), kept_run.child().Err()};
    // A failed update shows the reader's side: when each closing 'E' frame
    // came and was answered, and how much of the image arrived.
    EXPECT_EQ(kept.exit_code, 0) << kept.err << SimTrace();
    EXPECT_NE(kept.err.find(refused), std::string::npos) << kept.err;
    EXPECT_NE(kept.out.find("fw-update: done in"), std::string::npos) << kept.out;
    EXPECT_TRUE(Sim().WaitForOutput("firmware update finished: " + std::to_string(line_bytes) + " bytes of image", 5000)) << Sim().Out();

    // Two presses within 2 s: the update is cut short.
    const size_t before_stop = Sim().Out().size();
    ConsoleRun stopped_run(update);
    EXPECT_TRUE(stopped_run.PressCtrlCAfter("fw-update: ")) << stopped_run.child().Err();
    EXPECT_TRUE(stopped_run.PressCtrlCAfter(refused)) << stopped_run.child().Err();
    const RunResult stopped = {stopped_run.child().Wait(120000), stopped_run.child().Out(), stopped_run.child().Err()};
    EXPECT_EQ(stopped.exit_code, 1) << stopped.err << SimTrace();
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
    EXPECT_EQ(recovered.exit_code, 0) << recovered.out << recovered.err << SimTrace();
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

// The Windows errors of a port that gives no session or does not open, in
// the words of kro and of the tools that open a port themselves.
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
    const std::string missing = std::string(MissingPort());
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string err;
    } opened_by_the_tool[] = {
        {"kro.exe", {"--port", missing, "send", "1B"}, "kro: send: cannot open " + missing + ": no such port (File not found.)\n"},
        {"kro-sim.exe", {"--port", missing}, "kro-sim: cannot open " + missing + ": no such port (File not found.)\n"},
        {"kro-spy.exe", {"--host", missing, "--reader", std::string(HostPort())},
         "kro-spy: cannot open " + missing + ": no such port (File not found.)\n"},
    };
    for (const auto& c : opened_by_the_tool) {
        const RunResult result = RunProgram(ProgramDir() + c.program, c.args);
        EXPECT_EQ(result.exit_code, 3) << c.program;
        EXPECT_EQ(result.err, c.err);
    }
}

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

TEST_F(ToolsTest, HostsCallEveryExportThroughTheImportLibrary) {
    for (const char* host : {"c_host.exe", "cpp_host.exe"}) {
        StartSim();  // its defaults: the hosts expect them
        const RunResult result = RunProgram(ProgramDir() + host, {std::string(HostPort()), KRO_SAMPLE_IMAGE}, 60000);
        EXPECT_EQ(result.exit_code, 0) << host << "\n" << result.out << result.err << SimTrace();
        EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("ok   CloseKROService"), std::string::npos) << result.out;
    }
}

}  // namespace
