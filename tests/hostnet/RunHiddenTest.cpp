/*
 * Tests RunHidden, which starts a command through a process runner and then polls for its end
 * after pauses. It runs first with the fake runner on the fixture's virtual clock, then with the
 * POSIX runner on real programs.
 */
#include "HostNetFakes.h"
#include "hostnet/RunHidden.h"
#include "platform/ProcessRunner.h"

#include <gtest/gtest.h>

namespace nicfw::test {
namespace {

TEST(RunHidden, TestsForTheEndAfterEachOneSecondPause)
{
    HostNetFixture f;
    f.runner.behaviour = [](const CommandLine&) { return FakeCommand{true, 2, 7, "boom"}; };
    f.clock.Advance(400); // mid-second: the first pause ends at the next boundary
    const auto start = f.clock.WallMs();
    std::string errors;
    // The fake's exit code 7 becomes the result and its error text lands in errors; unfinished 0
    // shows no process was left running.
    EXPECT_EQ(RunHidden(f.services, f.runner, {"ip", "x"}, &errors), 7);
    EXPECT_EQ(f.clock.WallMs() - start, 2'600); // three pauses: 0.6 s, 1 s, 1 s
    EXPECT_EQ(errors, "boom");
    EXPECT_EQ(f.runner.unfinished, 0);
}

TEST(RunHidden, AProgramThatCannotStartEndsAtOnce)
{
    HostNetFixture f;
    // A command that cannot start returns -1 with a message on stderr, and no pause passes.
    f.runner.behaviour = [](const CommandLine&) { return kNotStarting; };
    const auto start = f.clock.WallMs();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunHidden(f.services, f.runner, {"ip", "x"}), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot start: ip x"), std::string::npos);
    EXPECT_EQ(f.clock.WallMs(), start);
}

TEST(RunHidden, RunsRealProgramsToTheirEnd)
{
    HostNetFixture f; // virtual time: the pauses cost nothing
    PosixProcessRunner runner;
    EXPECT_EQ(RunHidden(f.services, runner, {"true"}), 0);
    EXPECT_EQ(RunHidden(f.services, runner, {"false"}), 1);
    testing::internal::CaptureStderr();
    // A missing program also gives -1; its stderr message is captured only to keep the test output
    // quiet.
    EXPECT_EQ(RunHidden(f.services, runner, {"nicfw-no-such-program"}), -1);
    testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace nicfw::test
