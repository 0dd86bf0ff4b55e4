#include "platform/ProcessRunner.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace nicfw::test {
namespace {

// Real time, bounded: the children here end within milliseconds.
ProcessStatus WaitForEnd(ChildProcess& child)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ProcessStatus status = child.Poll();
    while (status.state == ProcessStatus::Running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = child.Poll();
    }
    return status;
}

bool NoChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(PosixProcessRunner, ReportsExitCodesAndCapturesStandardError)
{
    const int fdsBefore = CountOpenFds();
    {
        PosixProcessRunner runner;
        struct Case {
            CommandLine argv;
            int exitCode;
            std::string errorPart;
        };
        const Case cases[] = {
            {{"true"}, 0, ""},
            {{"/bin/false"}, 1, ""},
            {{"ls", "/nonexistent-nicfw-path"}, 2, "nonexistent-nicfw-path"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(JoinCommandLine(c.argv));
            auto child = runner.Start(c.argv);
            ASSERT_NE(child, nullptr);
            const ProcessStatus status = WaitForEnd(*child);
            EXPECT_EQ(status.state, ProcessStatus::Ended);
            EXPECT_EQ(status.exitCode, c.exitCode);
            // Polling an ended child again gives the same answer.
            EXPECT_EQ(child->Poll().exitCode, c.exitCode);
            const std::string errors = child->ErrorOutput();
            if (c.errorPart.empty())
                EXPECT_EQ(errors, "");
            else
                EXPECT_NE(errors.find(c.errorPart), std::string::npos) << errors;
        }
    }
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

TEST(PosixProcessRunner, AMissingProgramCannotBeStarted)
{
    const int fdsBefore = CountOpenFds();
    PosixProcessRunner runner;
    EXPECT_EQ(runner.Start({"nicfw-no-such-program"}), nullptr);
    EXPECT_EQ(runner.Start({"/nonexistent/nicfw"}), nullptr);
    EXPECT_EQ(runner.Start({}), nullptr);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

TEST(PosixProcessRunner, ArgumentsReachTheProgramUntouchedByAnyShell)
{
    PosixProcessRunner runner;
    // A shell would run the second command; as one argument it is a file name.
    auto child = runner.Start({"ls", "/nonexistent; true"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(WaitForEnd(*child).exitCode, 2);
    EXPECT_NE(child->ErrorOutput().find("/nonexistent; true"), std::string::npos);
}

TEST(PosixProcessRunner, TheChildInheritsNoDescriptorOfOurs)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0); // deliberately without O_CLOEXEC
    PosixProcessRunner runner;
    auto child = runner.Start({"ls", "/proc/self/fd/" + std::to_string(ends[1])});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(WaitForEnd(*child).exitCode, 2) << "descriptor " << ends[1] << " reached the child";
    close(ends[0]);
    close(ends[1]);
}

TEST(PosixProcessRunner, ADroppedRunningChildIsReapedWithoutBlocking)
{
    const int fdsBefore = CountOpenFds();
    {
        PosixProcessRunner runner;
        auto sleeper = runner.Start({"sleep", "0.3"});
        ASSERT_NE(sleeper, nullptr);
        ASSERT_EQ(sleeper->Poll().state, ProcessStatus::Running);
        const auto before = std::chrono::steady_clock::now();
        sleeper.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));

        // Once it has ended, the next start sweeps it up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto next = runner.Start({"true"});
        ASSERT_NE(next, nullptr);
        WaitForEnd(*next);
        EXPECT_TRUE(NoChildLeft());

        // One still running when the runner goes is waited for then.
        auto last = runner.Start({"sleep", "0.2"});
        ASSERT_NE(last, nullptr);
    }
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

} // namespace
} // namespace nicfw::test
