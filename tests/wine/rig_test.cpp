// The rig itself: a program that crashes under Xvfb ends by itself, and a
// parent reading its pipes gets all it wrote, however long the debugger
// that printed the crash keeps the pipes' other ends.
#include <gtest/gtest.h>

#include "child_process.h"

namespace kro::test {
namespace {

TEST(Rig, ACrashingProgramEndsWithoutADialog) {
    const DWORD start = GetTickCount();
    const RunResult result = RunProgram(ProgramDir() + "crashing_program.exe", {}, 60000);
    EXPECT_NE(result.exit_code, -1) << "it waited for someone to close a crash dialog";
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.err.rfind("crashing now\n", 0), 0u) << result.err;
    EXPECT_LT(GetTickCount() - start, 60000u);
}

}  // namespace
}  // namespace kro::test
