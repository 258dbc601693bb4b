// kro fw-update as built natively, against kro-sim on a pty pair: its
// progress and results, its verdict beside what reached the loader, the
// images it refuses before sending anything, and a reader that does not
// answer or refuses the image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "kro_rig.h"

namespace {

using kro::test::Count;
using kro::test::KroRig;
using kro::test::Pause;
using kro::test::kRecoveryAdvice;
using kro::test::LastLine;
using kro::test::RunProgram;
using kro::test::RunResult;
using kro::test::WriteFile;
using Json = nlohmann::json;

class KroUpdate : public KroRig {};

TEST_F(KroUpdate, FirmwareUpdateShowsWhatTheLibraryRead) {
    const RunResult result = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The progress goes to standard error (plain lines, as it is no
    // terminal), in bytes of the image file; the results to standard
    // output, with what went to the loader.
    EXPECT_NE(result.err.find("fw-update: 100%  5773 of 5773 bytes"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find('['), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fw-update: done in"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(5773 bytes of image, 5515 bytes in 129 lines to the loader)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("firmware before: 4QN7-3.2\nfirmware after: 4QN7-3.2 (unchanged: the reader kept its firmware)\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(Sim().WaitFor("firmware image received: 5515 bytes", 3000)) << Sim().output();
    EXPECT_TRUE(Sim().WaitFor("firmware update finished: 5515 bytes of image", 3000)) << Sim().output();

    const RunResult json = Kro({"--json", "fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const Json object = Json::parse(json.out);
    EXPECT_EQ(object["result"], 0);
    EXPECT_EQ(object["image_bytes"], 5773);
    EXPECT_EQ(object["bytes_read"], 5773);
    EXPECT_EQ(object["line_bytes"], 5515);
    EXPECT_EQ(object["lines"], 129);
    EXPECT_EQ(object["firmware_before"], "4QN7-3.2");
    EXPECT_EQ(object["firmware_after_hex"], "34 51 4E 37 2D 33 2E 32");
    EXPECT_EQ(Kro({"info"}).exit_code, 0);
}

TEST_F(KroUpdate, FirmwareProgressFollowsTheReads) {
    // Lines enough to take a few of the bar's 100 ms steps on the line.
    const std::string path = Path("big_image.hex");
    const int lines = 400000;
    const uint64_t line_bytes = kro::test::WriteLargeImage(path, lines);
    std::ofstream(path, std::ios::binary | std::ios::app) << "\x1A";  // a final Ctrl-Z: the bar still ends at the file's size
    const uint64_t file_bytes = line_bytes + 2 * static_cast<uint64_t>(lines) + 1;  // each line's CR LF, and the Ctrl-Z
    const RunResult result = Kro({"fw-update", path}, 120000);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto figures = kro::test::ProgressFigures(result.err);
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
    EXPECT_TRUE(Sim().WaitFor("firmware update finished: " + std::to_string(line_bytes) + " bytes of image", 5000)) << Sim().output();
}

// kro's verdict is the library's, and agrees with the wire: whatever ends
// the lines, a whole image is done, at 100 % of the file; one the loader
// refuses fails, with the advice in the last line.
TEST_F(KroUpdate, FwUpdateVerdictAgreesWithTheLibraryAndTheWire) {
    const struct {
        const char* name;
        std::string image;
        uint64_t line_bytes;  // what the loader gets
    } cases[] = {
        {"LF, final line end", ":10AA\n:20BB\n", 10},
        {"LF, no final line end", ":10AA\n:20BB", 10},
        {"CR LF", ":10AA\r\n:20BB\r\n", 10},
        {"CR only: one line with its CRs", ":10AA\r:20BB\r", 12},
        {"empty lines", "\n\r\n:10AA\n\n\n:20BB\n\r\n", 10},
        {"a final Ctrl-Z", ":10AA\r\n:20BB\r\n\x1A", 10},
    };
    const std::string path = Path("verdict.hex");
    for (const bool reject : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reject ? ", refused" : ""));
            // A reader that refused an image stays in its loader: each gets a fresh one.
            if (reject) StartSim({"--reject-image"});
            WriteFile(path, c.image);
            const RunResult result = Kro({"fw-update", path}, 60000);
            const std::string received = "firmware image received: " + std::to_string(c.line_bytes) + " bytes";
            EXPECT_TRUE(Sim().WaitFor(received, 3000)) << SimTrace();
            const std::string whole = std::to_string(c.image.size()) + " of " + std::to_string(c.image.size()) + " bytes";
            EXPECT_NE(result.err.find("fw-update: 100%  " + whole), std::string::npos) << result.err;
            if (reject) {
                EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
                EXPECT_NE(result.err.find("the update failed (the loader did not take the image)"), std::string::npos) << result.err;
                EXPECT_EQ(LastLine(result.err), kRecoveryAdvice) << result.err;
            } else {
                EXPECT_EQ(result.exit_code, 0) << result.out << result.err << SimTrace();
                EXPECT_NE(result.out.find("fw-update: done in"), std::string::npos) << result.out;
                EXPECT_TRUE(Sim().WaitFor("firmware update finished: " + std::to_string(c.line_bytes) + " bytes", 3000)) << SimTrace();
            }
        }
    }
    EXPECT_EQ(Count(Sim().output(), "firmware update finished"), 0u) << "a refused image is never finished";
}

// Before anything is sent, kro refuses an image that is empty or holds a
// byte a text image cannot: exit 2, naming the offset. --force sends it.
TEST_F(KroUpdate, FwUpdateRefusesAnImageThatIsNoTextImage) {
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
    const struct {
        const char* name;
        std::string image;
        std::string message;  // a part of kro's one line
    } cases[] = {
        {"empty file", "", "is empty: it has no line to send"},
        {"line ends only", "\r\n\n\r\n", "is empty: it has no line to send"},
        {"a NUL", std::string(":10AA\r\nhe\0llo\n", 14), "byte 0x00 at offset 9"},
        {"random bytes", noise, "byte 0xFC at offset 1"},
        {"a high byte", ":10AA\n\xE9t\xE9\n", "byte 0xE9 at offset 6"},
        {"Ctrl-Z not the last byte", ":10AA\n\x1A:20BB\n", "byte 0x1A at offset 6"},
        {"an escape", ":10\x1B[0m\n", "byte 0x1B at offset 3"},
    };
    const std::string path = Path("guard.hex");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.image);
        const size_t heard = Sim().output().size();
        const RunResult refused = Kro({"fw-update", path});
        EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
        EXPECT_NE(refused.err.find("kro: fw-update: the image '" + path + "'"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        Pause(300);
        EXPECT_EQ(Sim().output().size(), heard) << "nothing sent: " << Sim().output().substr(heard);
    }
    // --force: the image goes out as the library reads it.
    WriteFile(path, std::string("he\0llo\n\xE9", 8));
    const RunResult forced = Kro({"fw-update", "--force", path}, 60000);
    EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    EXPECT_TRUE(Sim().WaitFor("firmware update finished: 7 bytes of image", 3000)) << SimTrace();
    WriteFile(path, "");
    const RunResult empty = Kro({"fw-update", path, "--force"}, 60000);
    EXPECT_EQ(empty.exit_code, 0) << empty.out << empty.err;
    EXPECT_TRUE(Sim().WaitFor("firmware update finished: 0 bytes of image", 3000)) << SimTrace();
}

// A reader that does not answer the version query gets no loader frame:
// kro stops, exit 1, and says what to do if it sits in its loader, as a
// reader does after an update its loader refused. --force sends anyway.
TEST_F(KroUpdate, FwUpdateStopsWhenTheReaderDoesNotAnswer) {
    const std::string no_reply =
        "kro: fw-update: no reply from the reader; if it sits in its loader after a broken update, run again with --force";
    const RunResult alone = RunProgram({KRO, "--port", host(), "fw-update", KRO_SAMPLE_IMAGE}, 30000);
    EXPECT_EQ(alone.exit_code, 1) << alone.out << alone.err;
    EXPECT_EQ(LastLine(alone.err), no_reply) << alone.err;

    StartSim({"--reject-image"});
    const RunResult refused = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_EQ(Kro({"info"}).exit_code, 5) << "the reader sits in its loader: no reply";
    const size_t heard = Sim().output().size();
    const RunResult stopped = Kro({"fw-update", KRO_SAMPLE_IMAGE}, 30000);
    EXPECT_EQ(stopped.exit_code, 1) << stopped.out << stopped.err;
    EXPECT_EQ(LastLine(stopped.err), no_reply) << stopped.err;
    Pause(300);
    const std::string after = Sim().output().substr(heard);
    EXPECT_NE(after.find("firmware version"), std::string::npos) << after;
    EXPECT_EQ(after.find("40 52"), std::string::npos) << "no loader frame: " << after;

    const RunResult forced = Kro({"fw-update", "--force", KRO_SAMPLE_IMAGE}, 60000);
    EXPECT_EQ(forced.exit_code, 1) << forced.out << forced.err << "the loader still refuses it";
    EXPECT_EQ(Count(Sim().output().substr(heard), "firmware image received: 5515 bytes"), 1u) << SimTrace();
}

}  // namespace
