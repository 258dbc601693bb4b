// kro-spy as built natively, in the line between kro and kro-sim on two pty
// pairs: every command passed on and recorded, the recording replayed by
// kro-sim, a reader port that goes away and comes back, a late answer and
// an overlapping request flagged. The recordings are kept for the
// dissector's test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "kro_rig.h"

namespace {

using kro::test::Child;
using kro::test::Count;
using kro::test::KroRig;
using kro::test::Pause;
using kro::test::ReadAll;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::SocatPair;
using kro::test::operator+;

// kro -> kro-spy -> kro-sim: kro on host(), the spy on the other end of
// that line and on a second one, kro-sim behind it.
class SpyNative : public KroRig {
protected:
    void TearDown() override {
        spy_.reset();
        reader_.reset();
    }

    // kro-sim behind the spy, with extra arguments.
    void StartReader(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(spy_line_.ready());
        reader_ = std::make_unique<Child>(std::vector<std::string>{KRO_SIM, "--port", spy_line_.second(), "--trace"} + extra);
        ASSERT_TRUE(reader_->WaitFor("serving", 10000)) << reader_->output();
    }
    void StartSpy(const std::vector<std::string>& extra = {}) {
        spy_ = std::make_unique<Child>(std::vector<std::string>{KRO_SPY, "--host", sim_port(), "--reader", spy_line_.first(), "--jsonl",
                                                                kJsonl, "--trace", kTrace, "--pcap", kPcap} +
                                       extra);
        ASSERT_TRUE(spy_->WaitFor("watching the line", 10000)) << spy_->output();
    }
    // Lets the spy see the last answers end, then stops it; its files are
    // kept as NAME.jsonl and NAME.pcapng for the dissector's test.
    void StopSpy(const std::string& keep_as) {
        Pause(1000);  // far past the spy's last deadline (an answer ends 20 ms after its last byte)
        spy_.reset();
        std::filesystem::create_directories(KRO_SPY_RECORDINGS);
        for (const auto& [from, ext] : {std::pair{kJsonl, ".jsonl"}, std::pair{kPcap, ".pcapng"}}) {
            std::error_code error;
            std::filesystem::copy_file(from, std::string(KRO_SPY_RECORDINGS) + "/" + keep_as + ext,
                                       std::filesystem::copy_options::overwrite_existing, error);
            EXPECT_FALSE(error) << from << ": " << error.message();
        }
    }
    RunResult KroDirect(const std::vector<std::string>& args, int limit_ms = 60000) {
        return RunProgram(std::vector<std::string>{KRO, "--port", host()} + args, limit_ms);
    }
    // The JSON lines as "dir kind hex | name | request late" each.
    std::vector<std::string> Events() const {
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

    SocatPair spy_line_{folder_.path(), "spy_"};
    const std::string kJsonl = Path("spy.jsonl"), kTrace = Path("spy_trace.txt"), kPcap = Path("spy.pcapng");
    std::unique_ptr<Child> spy_, reader_;
};

std::string Upper(const std::string& bytes) { return kro::text::HexString(kro::text::Bytes(bytes.begin(), bytes.end())); }

// Every command through the spy, the trace and JSON lines checked, then the
// recording replayed to a second kro session, which gets the same results.
TEST_F(SpyNative, EveryCommandPassesTheSpyAndItsRecordingReplays) {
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
    Child listen({KRO, "--port", host(), "listen", "--count", "1", "--timeout", "20"});
    ASSERT_TRUE(listen.WaitFor("listening", 10000)) << listen.output();
    Pause(1100);  // past the spy's horizon for a late answer to listen's PostAmble query
    reader_->Type("CAFE01\n");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.output();
    EXPECT_NE(listen.out().find("CAFE01"), std::string::npos) << listen.out();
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
    EXPECT_TRUE(Sim().WaitFor("not in the recording: 1B 42 03 01 09 6A 0D  UART set 0x09; no answer", 3000)) << Sim().output();
    StopSim();
}

// The reader's port goes away and comes back: the spy says so once, waits
// without spinning, and passes frames again once it is back.
TEST_F(SpyNative, ALostReaderPortIsWaitedOut) {
    StartReader();
    StartSpy();
    ASSERT_EQ(KroDirect({"info"}).exit_code, 0);
    const std::string port = spy_line_.first();
    spy_line_.Down();
    ASSERT_TRUE(spy_->WaitFor("lost the link on " + port, 5000)) << spy_->output();
    const double before = spy_->CpuSeconds();
    Pause(2000);
    EXPECT_LT(spy_->CpuSeconds() - before, 0.3) << "seconds of processor time while the port was away";
    EXPECT_EQ(KroDirect({"status", "get"}).exit_code, 5);  // nowhere to pass it on to
    ASSERT_TRUE(spy_line_.Up());
    ASSERT_TRUE(spy_->WaitFor("the link on " + port + " is back", 5000)) << spy_->output();
    ASSERT_TRUE(reader_->WaitFor("is back", 5000)) << reader_->output();
    EXPECT_EQ(Count(spy_->output(), "lost the link"), 1u) << spy_->output();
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
TEST_F(SpyNative, ALateAnswerIsFlagged) {
    const std::string script = Path("late_script.jsonl");
    std::ofstream(script, std::ios::binary)
        << "{\"dir\":\"host\",\"kind\":\"command\",\"hex\":\"1B 42 02 00 00 5F 0D\"}\n"
        << "{\"dir\":\"reader\",\"kind\":\"answer\",\"hex\":\"41\",\"request\":\"1B 42 02 00 00 5F 0D\",\"delay_ms\":300}\n";
    StartReader({"--replay", script});
    StartSpy({"--quiet"});
    const RunResult status = KroDirect({"status", "get"});
    EXPECT_EQ(status.exit_code, 5) << status.out;  // the answer came too late for the library
    EXPECT_EQ(spy_->output().find("status get"), std::string::npos) << "--quiet: " << spy_->output();
    StopSpy("spy_late");
    const std::vector<std::string> expected = {
        "host command 1B 42 02 00 00 5F 0D | status get",
        "reader no-answer  | no answer within 200 ms | 1B 42 02 00 00 5F 0D",
        "reader answer 41 | \"A\" | 1B 42 02 00 00 5F 0D late",
    };
    ASSERT_EQ(Events(), expected);
    // The delay is measured from the request's arrival at the spy, which
    // comes before the reader's: never less than the scripted 300 ms, and
    // more on a loaded machine. The trace gives the same figure as the JSON.
    std::string answer_line;
    std::istringstream lines(ReadAll(kJsonl));
    for (std::string line; std::getline(lines, line);) answer_line = line;
    const double delay_ms = nlohmann::json::parse(answer_line).at("delay_ms").get<double>();
    EXPECT_GE(delay_ms, 300.0) << answer_line;
    char after[64];
    std::snprintf(after, sizeof after, "answer to status get after %.1f ms, LATE: ", delay_ms);
    EXPECT_NE(ReadAll(kTrace).find(std::string(after) + "past the library's 200 ms window"), std::string::npos) << ReadAll(kTrace);
}

// A request sent while the one before it is unanswered: the spy flags it,
// gives the earlier one its no-answer then, and marks the bytes that came
// while both windows were open as answering either.
TEST_F(SpyNative, AnOverlappingRequestIsFlagged) {
    const std::string script = Path("overlap_script.jsonl");
    std::ofstream(script, std::ios::binary)
        << "{\"dir\":\"host\",\"kind\":\"command\",\"hex\":\"1B 42 02 00 00 5F 0D\"}\n"
        << "{\"dir\":\"reader\",\"kind\":\"answer\",\"hex\":\"41\",\"request\":\"1B 42 02 00 00 5F 0D\",\"delay_ms\":120}\n";
    StartReader({"--replay", script});
    StartSpy({"--quiet"});
    const int port = open(host().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    const uint8_t status_get[] = {0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x0D}, uart_get[] = {0x1B, 0x42, 0x03, 0x00, 0x00, 0x60, 0x0D};
    EXPECT_EQ(write(port, status_get, sizeof status_get), 7);
    Pause(50);
    EXPECT_EQ(write(port, uart_get, sizeof uart_get), 7);
    Pause(600);
    close(port);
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
}

}  // namespace
