#include "platform/ProcessRunner.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

        // Once it has ended (waited for here without reaping it, so that
        // it is left to the runner), the next start sweeps it up.
        siginfo_t ended{};
        ASSERT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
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

namespace nicfw::test {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string ErrorOutputOf(PosixProcessRunner& runner, const CommandLine& argv)
{
    auto child = runner.Start(argv);
    if (!child)
        return "(not started)";
    WaitForEnd(*child);
    return child->ErrorOutput();
}

// A user's folder first on PATH (and an empty element, the current folder)
// holding its own "ip", and a variable of theirs: the child sees neither.
TEST(PosixProcessRunner, ChildrenGetAFixedSearchPathAndEnvironment)
{
    char pattern[] = "/tmp/nicfw-path.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    {
        std::ofstream fake(folder / "ip");
        fake << "#!/bin/sh\necho FAKE-IP >&2\n";
    }
    std::filesystem::permissions(folder / "ip", std::filesystem::perms::owner_all);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    {
        const ScopedEnv path("PATH", ":" + folder.string() + ":/usr/sbin:/usr/bin:/sbin:/bin");
        const ScopedEnv secret("NICFW_TEST_SECRET", "leaked");
        PosixProcessRunner runner;

        const std::string ip = ErrorOutputOf(runner, {"ip", "nicfw-no-such-object"});
        EXPECT_EQ(ip.find("FAKE-IP"), std::string::npos) << ip;
        EXPECT_NE(ip.find("nicfw-no-such-object"), std::string::npos) << ip;
        EXPECT_EQ(ResolveProgram("ip").rfind("/usr/sbin/", 0) == 0 || ResolveProgram("ip").rfind("/sbin/", 0) == 0,
                  true)
            << ResolveProgram("ip");
        EXPECT_EQ(ResolveProgram("nicfw-no-such-program"), "");

        // sh adds only PWD of its own.
        const std::string environment = ErrorOutputOf(runner, {"sh", "-c", "exec env | grep -v ^PWD= | sort >&2"});
        EXPECT_EQ(environment, "LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin");
        // The program sees the path it was started from as its argv[0].
        const std::string sh = ResolveProgram("sh");
        EXPECT_EQ(ErrorOutputOf(runner, {"sh", "-c", "tr '\\0' ' ' </proc/$$/cmdline >&2", "x"}),
                  sh + " -c tr '\\0' ' ' </proc/$$/cmdline >&2 x");
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// The read-only programs of doctor: both outputs, the exit code, and no
// descriptor of ours in the child, with nothing left open afterwards.
TEST(RunForOutput, GivesBothOutputsAndTheExitCode)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0); // deliberately without O_CLOEXEC
    const int fds = CountOpenFds();
    const ProgramOutput run = RunForOutput(
        {"sh", "-c", "echo out; printf 'line one\\nline two\\n' >&2; ls /proc/self/fd/" + std::to_string(ends[1])
                         + " 2>/dev/null; exit 3"});
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "out\n") << "descriptor " << ends[1] << " reached the child";
    EXPECT_EQ(run.err, "line one line two");
    close(ends[0]);
    close(ends[1]);

    const ProgramOutput missing = RunForOutput({"nicfw-no-such-program"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(RunForOutput({}).started);
}

} // namespace
} // namespace nicfw::test
