// kro against kro-sim on a line of two named ends, as the tools' tests run
// them: kro on host(), kro-sim on the far end, started when a test first
// needs it (or again with the arguments a test gives), its settings in a
// state file of the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pty_rig.h"
#include "tool_output.h"

namespace kro::test {

constexpr int kStartMs = 5000;

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second);

class KroRig : public ::testing::Test {
protected:
    const std::string& host() const { return line_.first(); }
    const std::string& sim_port() const { return line_.second(); }
    // A file of the test's own folder.
    std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }
    std::string StatePath() const { return Path("state.txt"); }

    // kro-sim on the far end, kept across the commands of a test.
    Child& Sim();
    void StartSim(const std::vector<std::string>& extra = {});
    void StopSim() { sim_.reset(); }
    // What kro-sim said so far, and whether it still runs, for a failure's message.
    std::string SimTrace();

    // kro with the given arguments after --port host(); kro-sim serves.
    RunResult Kro(const std::vector<std::string>& args, int limit_ms = 30000);
    // Runs kro for each case: its exit code, and a part of its output.
    void ExpectCommands(const std::vector<CommandCase>& cases) {
        kro::test::ExpectCommands(cases, [this](const std::vector<std::string>& args) { return Kro(args); }, [this] { return SimTrace(); });
    }

    TempFolder folder_;
    SocatPair line_{folder_.path()};
    std::unique_ptr<Child> sim_;
};

}  // namespace kro::test
