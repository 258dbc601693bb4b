/*
 * Keeps at most one kro-sim process per test in sim_, started on first need, and runs kro as a new
 * process against it for each call.
 */
#include "kro_rig.h"

namespace kro::test {

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Child& KroRig::Sim() {
    if (!sim_) StartSim();
    return *sim_;
}

void KroRig::StartSim(const std::vector<std::string>& extra) {
    // The old kro-sim goes first, since the new one takes the same port and state file.
    sim_.reset();
    EXPECT_TRUE(line_.ready());
    // The test's arguments come last, so a second --state follows the default one.
    sim_ = std::make_unique<Child>(std::vector<std::string>{KRO_SIM, "--port", sim_port(), "--trace", "--state", StatePath()} + extra);
    // The last line of its start: what it says from here on is what it heard.
    EXPECT_TRUE(sim_->WaitFor("Ctrl-C stops\n", kStartMs)) << sim_->output();
}

std::string KroRig::SimTrace() {
    if (!sim_) return "kro-sim: not running\n";
    const int code = sim_->Wait(0);
    const std::string state = code == -1 ? "still running" : "ended with exit code " + std::to_string(code);
    return "kro-sim (" + state + "):\n" + sim_->output();
}

RunResult KroRig::Kro(const std::vector<std::string>& args, int limit_ms) {
    Sim();
    return RunProgram(std::vector<std::string>{KRO, "--port", host()} + args, limit_ms);
}

}  // namespace kro::test
