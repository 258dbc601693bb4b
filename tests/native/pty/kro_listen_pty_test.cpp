// kro listen as built natively: the IDs kro-sim sends by itself, a line
// that goes away and comes back, and the reader's bytes split into whole IDs
// however they arrive.
#include <gtest/gtest.h>

#include <algorithm>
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
using kro::test::PtyPair;
using kro::test::RunResult;
using kro::test::operator+;

class KroListen : public KroRig {};

TEST_F(KroListen, ListenCollectsTheIdsTheReaderSends) {
    Sim();  // serving before listen reads the affixes
    Child listen({KRO, "--port", host(), "listen", "--count", "2", "--timeout", "20"});
    ASSERT_TRUE(listen.WaitFor("listening", 10000)) << listen.output();
    Pause(300);  // the first wait of the listener is under way
    Sim().Type("CAFE01\n");
    ASSERT_TRUE(listen.WaitFor("CAFE01", 5000)) << listen.output();
    Sim().Type("BEEF\\x02\n");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.err();
    const std::string out = listen.out();
    // The reader's PostAmble (its default, CR) ends each ID and is not part of it.
    EXPECT_NE(out.find("  ID 43 41 46 45 30 31 \"CAFE01\" (6 bytes)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  ID 42 45 45 46 02 \"BEEF\\x02\" (5 bytes)\n"), std::string::npos) << out;

    const RunResult none = Kro({"listen", "--count", "1", "--timeout", "1"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("kro: listen: 0 of 1 IDs before the time-out"), std::string::npos) << none.err;
}

// listen with a time-out and no --count that gets no ID at all exits 1, so
// a script can tell; a lost line is said once and waited out without
// spinning, and the IDs after its return still come.
TEST_F(KroListen, ListenWaitsOutALostLine) {
    const RunResult none = Kro({"listen", "--timeout", "1"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "listening for key IDs (Ctrl-C stops)\nkro: listen: no ID within 1 s\n");

    Child listen({KRO, "--port", host(), "--json", "listen", "--count", "1", "--timeout", "60"});
    Pause(1500);  // no "listening" line with --json: its two reads
    line_.Down();
    const std::string lost = "kro: listen: lost the line on " + host() + "; waiting for it to come back\n";
    ASSERT_TRUE(listen.WaitFor(lost, 5000)) << listen.output();
    const double before = listen.CpuSeconds();
    Pause(2000);
    EXPECT_LT(listen.CpuSeconds() - before, 0.3) << "seconds of processor time while the line was down";
    ASSERT_TRUE(line_.Up());
    EXPECT_TRUE(listen.WaitFor("kro: listen: the line on " + host() + " is back\n", 5000)) << listen.output();
    ASSERT_TRUE(Sim().WaitFor("is back", 5000)) << Sim().output();
    Pause(500);  // a wait of the listener is under way on the new session
    Sim().Type("CAFE01\n");
    EXPECT_EQ(listen.Wait(10000), 0) << listen.err();
    EXPECT_EQ(Count(listen.err(), "lost the line"), 1u) << listen.err();
    const std::string out = listen.out();
    EXPECT_NE(out.find("{\"command\":\"listen\",\"result\":0,\"event\":\"link-lost\",\"message\":\"" + lost.substr(5, lost.size() - 6) +
                       "\",\"port\":\"" + host() + "\"}\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"event\":\"link-back\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"id\":\"CAFE01\""), std::string::npos) << out;
}

// The test is the reader here: it answers listen's questions for the
// affixes with a reader's defaults (no PreAmble, PostAmble CR; --raw asks
// none), then sends the bytes of each case 350 ms apart, more than one wait
// of listen.
TEST(KroListenSplit, ListenSplitsTheBytesIntoWholeIds) {
    const Bytes pre_amble_get = {0x1B, 0x42, 0x20, 0x00, 0x00, 0x7D, 0x0D}, post_amble_get = {0x1B, 0x42, 0x24, 0x00, 0x00, 0x85, 0x0D};
    const struct {
        std::vector<std::string> session, options;
        bool asks_affixes;
        std::vector<std::string> sends;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, {"--count", "3"}, true, {"AB12\rCD34\r", "EF", "56\r"},
         {"  ID 41 42 31 32 \"AB12\" (4 bytes)", "  ID 43 44 33 34 \"CD34\" (4 bytes)", "  ID 45 46 35 36 \"EF56\" (4 bytes)"}},
        {{}, {"--count", "1", "--raw"}, false, {"AB\rCD\r"}, {"  ID 41 42 0D 43 44 0D \"AB\\rCD\\r\" (6 bytes)"}},
        {{"--json"}, {"--count", "2"}, true, {"AB\r", "\xE9\r"},
         {"\"id\":\"AB\",\"id_hex\":\"41 42\",\"raw_hex\":\"41 42 0D\"}", "\"id\":\"\\u00e9\",\"id_hex\":\"E9\",\"raw_hex\":\"E9 0D\"}"}},
    };
    for (const auto& c : cases) {
        PtyPair line;
        Child listen(std::vector<std::string>{KRO, "--port", line.device()} + c.session + std::vector<std::string>{"listen"} + c.options +
                     std::vector<std::string>{"--timeout", "20"});
        for (const auto& [question, answer] : {std::pair{pre_amble_get, Bytes{0x00}}, std::pair{post_amble_get, Bytes{0x01, 0x0D}}}) {
            if (!c.asks_affixes) break;
            ASSERT_EQ(line.Read(kStartMs, 20), question) << listen.output();
            ASSERT_TRUE(line.Write(answer));
        }
        if (!c.asks_affixes) {
            ASSERT_TRUE(listen.WaitFor("listening", kStartMs)) << listen.output();
        }
        Pause(300);
        for (const std::string& bytes : c.sends) {
            line.Write(Bytes(bytes.begin(), bytes.end()));
            Pause(350);
        }
        EXPECT_EQ(listen.Wait(10000), 0) << listen.err();
        const std::string out = listen.out();
        EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.lines.size()) << out;
        for (const std::string& line_text : c.lines) EXPECT_NE(out.find(line_text + "\n"), std::string::npos) << line_text << "\n" << out;
    }
}

}  // namespace
