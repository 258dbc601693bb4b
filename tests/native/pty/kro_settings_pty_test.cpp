// The reader's settings through kro as built natively, against kro-sim on a
// pty pair: saved and loaded again after a restart, a state file slow to
// write, profiles dumped, edited and applied, and batches run in one session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kro_rig.h"

namespace {

using kro::test::Child;
using kro::test::KroRig;
using kro::test::Pause;
using kro::test::ReadAll;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::WriteFile;
using Json = nlohmann::json;

// googletest builds a new fixture for each test, so every test has its own folder, line and state
// file and starts from settings no other test has touched.
class KroSettings : public KroRig {};

TEST_F(KroSettings, SettingsSavedAreLoadedAfterARestart) {
    ExpectCommands({{{"status", "set", "0x5A"}, 0, "status set to 0x5A"},
                    {{"affix", "set", "pre", "--ps2", "S>"}, 0, "PreAmblePS2 set to"},
                    {{"save"}, 0, "save: frame sent"},
                    {{"status", "set", "0x01"}, 0, "status set to 0x01"}});  // the last one comes after the save: not kept
    // "frame sent" only says that the request went out. The restart below ends this kro-sim, so
    // the test must first see that the file is written.
    ASSERT_TRUE(Sim().WaitFor("settings saved to", 2000)) << Sim().output();
    // The new process gets the same StatePath(), so 0x5A can reach it only through the file; 0x01
    // here would mean that the later, unsaved value was kept.
    StartSim();
    ExpectCommands({{{"status", "get"}, 0, "status: 0x5A"}, {{"affix", "get", "pre", "--ps2"}, 0, "PreAmblePS2: 53 3E \"S>\" (2 bytes)"}});
    const std::string text = ReadAll(StatePath());
    EXPECT_NE(text.find("status=0x5A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PreAmblePS2=\"S>\"\n"), std::string::npos) << text;
}

// A state file slow to write holds up the save, never the answers: the
// reader must answer within the host's fixed wait while the write waits.
// Here the file kro-sim writes first is a pipe that nobody reads yet.
TEST_F(KroSettings, TheVirtualReaderAnswersWhileItsStateIsBeingWritten) {
    const std::string state = Path("slow_state.txt");
    // The pipe must exist before the save, or kro-sim would create a plain file of that name and
    // nothing would hold up the write.
    ASSERT_EQ(mkfifo((state + ".new").c_str(), 0600), 0);
    StartSim({"--state", state});
    ExpectCommands({{{"status", "set", "0x5A"}, 0, "status set to 0x5A"}, {{"save"}, 0, "save: frame sent"}});
    // Each get must be answered within kro's 200 ms while the save still waits. No test step has
    // set the ID code, so only the start of its line is checked.
    ExpectCommands({{{"status", "get"}, 0, "status: 0x5A"}, {{"idcode", "get"}, 0, "idcode: 0x"}});
    // This check has to come before the pipe is opened below, as a reader lets the write go
    // through.
    EXPECT_EQ(Sim().output().find("settings saved to"), std::string::npos) << SimTrace();  // still writing

    // Read until the writer closes the pipe, for at most 5 s.
    const int pipe = open((state + ".new").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK the open for reading returns at once, whether or not a writer is there, so
    // the loop below keeps the time limit.
    ASSERT_GE(pipe, 0);
    std::string text;
    // A pass counts as 10 ms even if it read data and did not pause, so the limit is 500 passes,
    // about 5 s when all of them wait.
    for (int waited = 0; waited < 5000; waited += 10) {
        char chunk[4096];
        const ssize_t n = read(pipe, chunk, sizeof chunk);
        if (n > 0) text.append(chunk, static_cast<size_t>(n));
        // A read of 0 means that no writer has the pipe open: before any text the writer has yet
        // to come, after some text it has finished. A negative result, such as no data yet, only
        // leads to another try.
        if (n == 0 && !text.empty()) break;
        if (n <= 0) Pause(10);
    }
    close(pipe);
    EXPECT_NE(text.find("status=0x5A\n"), std::string::npos) << text;
    // The pipe, written whole, takes the state file's place, as a file would.
    EXPECT_TRUE(Sim().WaitFor("settings saved to " + state, 5000)) << SimTrace();
    ExpectCommands({{{"status", "get"}, 0, "status: 0x5A"}});
}

// A profile carries the hardware version of the reader it came from: one
// for other hardware is refused, naming both, unless --force.
TEST_F(KroSettings, AProfileForOtherHardwareIsRefusedUnlessForced) {
    // A known start value, so that a write by the refused apply would show as 0x07.
    ExpectCommands({{{"status", "set", "0x00"}, 0, "status set to 0x00"}});
    const std::string path = Path("other_hardware.json");
    WriteFile(path, R"({"format": "kro-profile/1", "hardware": "KRO-HW 3.0", "status": 7})");
    const RunResult refused = Kro({"config", "apply", path});
    // Code 1, not 2: the profile itself is well formed, and only the comparison with the reader's
    // version refuses it.
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "kro: config apply: the profile is for hardware \"KRO-HW 3.0\", the reader is \"KRO-HW 2.1\"; nothing written "
                           "(--force applies it anyway)\n");
    const RunResult json = Kro({"config", "apply", path, "--json"});
    const Json object = Json::parse(json.out);
    EXPECT_EQ(object["result"], 1);
    EXPECT_EQ(object["profile_hardware"], "KRO-HW 3.0");
    EXPECT_EQ(object["reader_hardware"], "KRO-HW 2.1");
    ExpectCommands({{{"status", "get"}, 0, "status: 0x00"}});  // nothing written
    const RunResult forced = Kro({"config", "apply", path, "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    // The "before" column still reads 0x00, and "after" is the profile's 7. The spaces are part of
    // the check, since the columns are padded to fixed widths.
    EXPECT_NE(forced.out.find("status               0x00                       0x07                       verified\n"), std::string::npos)
        << forced.out;
    // A dump that cannot be written says why.
    const RunResult dump = Kro({"config", "dump", "/no/such/dir/x.json"});
    EXPECT_EQ(dump.exit_code, 2);
    EXPECT_EQ(dump.err, "kro: config dump: cannot write '/no/such/dir/x.json': No such file or directory\n");
}

TEST_F(KroSettings, ProfilesDumpEditAndApply) {
    const std::string path = Path("profile.json");
    // The defaults give the values checked below and the "before" column of the later applies.
    ExpectCommands({{{"reset-defaults"}, 0, "reset-defaults: frame sent"}, {{"config", "dump", path}, 0, "config dump: the profile is in"}});
    Json profile = Json::parse(ReadAll(path));
    EXPECT_EQ(profile["format"], "kro-profile/1");
    EXPECT_EQ(profile["status"], 0);
    EXPECT_EQ(profile["idcode"], Json::array({0, 0}));
    EXPECT_EQ(profile["affixes"]["post"]["hex"], "0D");
    EXPECT_EQ(profile["affixes"]["post"]["text"], "\r");
    EXPECT_EQ(profile["hardware"], "KRO-HW 2.1");
    const RunResult to_stdout = Kro({"config", "dump"});
    // Without a file name the dump goes to standard output. Comparing parsed JSON leaves spacing
    // and line breaks out of it.
    EXPECT_EQ(Json::parse(to_stdout.out), profile);

    // Edited as a user would: a new status, ID code and PreAmble.
    profile["status"] = 0x41;
    // Two numbers in braces become a JSON array, while the string and value pair on the next line
    // becomes an object.
    profile["idcode"] = {0x12, 0x34};
    // This replaces the whole "pre" object, with the "hex" the dump may have given it. A "hex"
    // left beside the new text would be refused, as the last bad profile below shows.
    profile["affixes"]["pre"] = {{"text", "<\x1B"}};
    WriteFile(path, profile.dump(2));

    const RunResult dry = Kro({"config", "apply", path, "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    // A dry run prints the same table, but its verdict tells what an apply would do.
    EXPECT_NE(dry.out.find("status               0x00                       0x41                       would change"), std::string::npos) << dry.out;
    ExpectCommands({{{"status", "get"}, 0, "status: 0x00"}});  // nothing written

    const RunResult apply = Kro({"config", "apply", path, "--save"});
    EXPECT_EQ(apply.exit_code, 0) << apply.out << apply.err << SimTrace();
    EXPECT_NE(apply.out.find("setting              before                     after                      verdict\n"), std::string::npos);
    EXPECT_NE(apply.out.find("status               0x00                       0x41                       verified\n"), std::string::npos) << apply.out;
    EXPECT_NE(apply.out.find("idcode               0x00 0x00                  0x12 0x34                  verified\n"), std::string::npos) << apply.out;
    EXPECT_NE(apply.out.find("affixes.pre          \"\"                         \"<\\e\"                      verified\n"), std::string::npos) << apply.out;
    // PostAmble was not edited, so its row says "unchanged" where the edited settings say
    // "verified".
    EXPECT_NE(apply.out.find("affixes.post         \"\\r\"                       \"\\r\"                       unchanged\n"), std::string::npos) << apply.out;
    EXPECT_TRUE(Sim().WaitFor("settings saved to", 2000)) << Sim().output();
    // Separate kro runs read the values back, so the test does not rest on the table that apply
    // printed itself.
    ExpectCommands({{{"status", "get"}, 0, "status: 0x41"}, {{"affix", "get", "pre"}, 0, "PreAmble: 3C 1B \"<\\e\" (2 bytes)"}});

    const RunResult again = Kro({"--json", "config", "apply", path});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err << SimTrace();
    const Json table = Json::parse(again.out);
    EXPECT_EQ(table["result"], 0);
    // Nine rows: status, uart, idcode, and three affixes, each with and without PS/2. ASSERT stops
    // the test here, since reading row 0 of an empty const array is undefined in nlohmann::json.
    ASSERT_EQ(table["rows"].size(), 9u);
    for (const auto& row : table["rows"]) EXPECT_EQ(row["verdict"], "unchanged") << row.dump();
    EXPECT_EQ(table["rows"][0]["setting"], "status");
    // In JSON the value is a number, 65, where the text table prints 0x41.
    EXPECT_EQ(table["rows"][0]["after"], 0x41);

    // Refused whole, before anything is sent: the status stays 0x41.
    const struct {
        // The JSON texts all carry status 7, so a profile applied in part would show as 0x07 in
        // the check after the loop. Two of them lie just past a limit: uart 256 against 255, and
        // 512 hex digits, which make 256 bytes, against 255.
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
        WriteFile(path, c.text);
        const RunResult result = Kro({"config", "apply", path});
        // Code 2 marks a fault in the file itself, unlike the 1 given for other hardware.
        EXPECT_EQ(result.exit_code, 2) << c.text;
        EXPECT_NE(result.err.find("kro: config apply: " + c.error + "\n"), std::string::npos) << result.err;
    }
    ExpectCommands({{{"status", "get"}, 0, "status: 0x41"}});

    // No reader: nothing verifies, nothing is saved.
    WriteFile(path, R"({"format": "kro-profile/1", "status": 7})");
    // The next command goes through RunProgram because Kro() calls Sim(), which would start
    // kro-sim again.
    StopSim();
    const RunResult lost = RunProgram({KRO, "--port", host(), "config", "apply", path, "--save"});
    EXPECT_EQ(lost.exit_code, 5);
    EXPECT_NE(lost.out.find("(no reply)"), std::string::npos) << lost.out;
    EXPECT_NE(lost.err.find("kro: config apply: not every setting verified; nothing saved"), std::string::npos) << lost.err;
}

TEST_F(KroSettings, RunBatchesCommandsInOneSession) {
    // The batch mixes a comment line, a comment after a command, an empty line and a quoted
    // argument with a space. Its check for 0x22 must fail, as the first command sets 0x21.
    const std::string path = Path("batch.txt");
    WriteFile(path,
              "# set, read, then a check that fails\n"
              "status set 0x21\n"
              "--json status get   # as JSON\n"
              "\n"
              "affix set pre \"a b\"\n"
              "status check 0x22\n"
              "uart get\n");
    const RunResult stops = Kro({"run", path});
    EXPECT_EQ(stops.exit_code, 1);
    // 33 is 0x21. --json on one line of the batch holds for that line alone: the affix line after
    // it prints plain text again.
    EXPECT_NE(stops.out.find("status set to 0x21\n{\"command\":\"status\",\"result\":0,\"action\":\"get\",\"value\":33}\n"
                             "PreAmble set to 61 20 62 \"a b\" (3 bytes)\n"),
              std::string::npos)
        << stops.out;
    // The failed check ends the batch, so the "uart get" after it never runs.
    EXPECT_EQ(stops.out.find("uart:"), std::string::npos) << stops.out;
    EXPECT_NE(stops.err.find("kro: status check: the reader reports 0x21, not 0x22\n"), std::string::npos) << stops.err;
    const RunResult keeps = Kro({"run", path, "--keep-going"});
    // With --keep-going the last command runs and succeeds, yet the exit code still reports the
    // earlier failure.
    EXPECT_EQ(keeps.exit_code, 1);
    EXPECT_NE(keeps.out.find("uart: 0x"), std::string::npos) << keeps.out;

    // A bad line anywhere: nothing runs.
    WriteFile(path, "status set 0x55\nstatus set 0x100\n");
    // The first line is valid, but 0x100 is 256, one above the range. The status read further down
    // is still 0x21, not 0x55, so the lines are checked before the first one runs.
    const RunResult bad = Kro({"run", path});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("kro: run: line 2: status value: '0x100' is out of range (0 to 255)"), std::string::npos) << bad.err;
    WriteFile(path, "--port ttyS1 info\n");
    // The batch shares one session, so its port can only be given to kro run itself.
    EXPECT_NE(Kro({"run", path}).err.find("kro: run: line 1: --port is a session option: give it to kro run"), std::string::npos);
    ExpectCommands({{{"status", "get"}, 0, "status: 0x21"}});

    // From standard input.
    Child batch({KRO, "--port", host(), "--json", "run", "-"});
    batch.Type("status set 0x00\n");
    // The empty quotes must arrive as an argument of no characters, which sets an empty affix, not
    // as a missing value.
    batch.Type("affix set pre ''\n");
    // Closing the input marks the end of the batch; kro cannot know before then that no bad line
    // follows.
    batch.CloseInput();
    EXPECT_EQ(batch.Wait(30000), 0) << batch.err();
    // --json given to run holds for each command in it. The whole output is compared, so run adds
    // no object of its own.
    EXPECT_EQ(batch.out(), "{\"command\":\"status\",\"result\":0,\"action\":\"set\",\"value\":0}\n"
                           "{\"command\":\"affix\",\"result\":0,\"action\":\"set\",\"affix\":\"PreAmble\",\"text\":\"\",\"text_hex\":\"\"}\n");
}

}  // namespace
