// The session against an FTP server we did not write: Debian's pyftpdlib,
// started as a child process inside the test's private network namespace.
#include "ScratchDirectory.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "platform/UniqueFd.h"
#include "transfer/Upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

// posix_spawn takes the environment explicitly, so the child gets the test's own environment
// through this.
extern char** environ;

namespace nicfw::test {
namespace {

// A child process that is stopped and reaped when the object goes.
class ChildProcess {
public:
    // Standard output goes into a pipe that WaitForLine reads, and standard error goes into
    // errorLog, truncated. If the pipe cannot be made, pid_ stays -1, so the destructor does
    // nothing and WaitForLine never sees a line.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& errorLog)
    {
        int ends[2];
        // O_CLOEXEC keeps both ends out of the child; only the dup2 copy on its descriptor 1 stays
        // open there.
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        UniqueFd readEnd(ends[0]);
        UniqueFd writeEnd(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a full path. On failure pid_ is -1
        // again, so the destructor does not kill or wait.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // writeEnd closes when the constructor returns, so the child holds the only write end, and
        // a read sees the end as soon as the child exits.
        output_ = std::move(readEnd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (pid_ > 0) {
            // SIGTERM, then a blocking waitpid reaps the child, so no zombie and no open pipe
            // outlives the object.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // True once the child has written `line` on its standard output.
    bool WaitForLine(const std::string& line, int timeoutMs)
    {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Reads can split or join lines, so the text is kept across passes and searched for the
        // line with its newline.
        while (seen.find(line + "\n") == std::string::npos) {
            // The time left is worked out again on each pass, so the whole wait stays within
            // timeoutMs.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{output_.Get(), POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[256];
            const ssize_t got = read(output_.Get(), buffer, sizeof buffer);
            // Zero means the child closed its output, for example by exiting, before writing the
            // line.
            if (got <= 0)
                return false;
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    UniqueFd output_;
};

// Checks done every 20 ms, so the wait can overrun the deadline by about one sleep.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A file that does not exist yet gives no lines, and getline drops each newline.
std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(PyFtpdlibInterop, StoresTheImageOnARealFtpServerThroughAnActiveDataConnection)
{
    ScratchDirectory directory;
    ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    const auto root = directory.Path() / "root";
    std::filesystem::create_directory(root);
    const auto commandLog = directory.Path() / "commands.log";
    const auto errorLog = directory.Path() / "server.err";
    const auto image = ImageBytes(5'000);
    directory.Write("fw.bin", image);
    // The count is taken before the child exists, so the final check also covers its pipe and
    // every client socket.
    const int fdsBefore = CountOpenFds();

    {
        // -I runs Python isolated from PYTHON* variables and user site-packages. The script gets
        // the root to store into and the log to write commands to.
        ChildProcess server({"/usr/bin/python3", "-I", NICFW_SOURCE_DIR "/tests/transfer/pyftpdlib_server.py",
                             root.string(), commandLog.string()},
                            errorLog);
        // Interpreter start-up can be slow, hence 20 s; on failure the server's standard error is
        // shown.
        ASSERT_TRUE(server.WaitForLine("ready", 20'000))
            << "pyftpdlib did not start (python3-pyftpdlib installed?):\n"
            << std::string(ReadFileBytes(errorLog).begin(), ReadFileBytes(errorLog).end());

        // Real time and real pauses here.
        SystemClock clock;
        HeadlessPump pump;
        Services services{clock, pump};
        RecordingDialogHost host;
        // 1 means the image was stored. A real server, unlike the fake one, shows that dialogs 132
        // and 133 come up the same way.
        EXPECT_EQ(UploadFirmware(services, host, "127.0.0.1", image, FtpLimits{5'000, 5'000}), 1);
        EXPECT_EQ(host.Shown(), (std::vector<int>{132, 133}));

        // The server finishes the file and reads QUIT at its own pace.
        const auto stored = root / "tmp.bin";
        // The client can return before the server has written the whole file, so the test polls
        // for the full size first.
        EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(stored).size() >= image.size(); }, 5'000));
        EXPECT_TRUE(WaitUntil([&] { return ReadLines(commandLog).size() >= 5; }, 5'000));
        EXPECT_EQ(ReadFileBytes(stored), image);
        // pyftpdlib accepts a PORT only for the client's own address and an
        // unprivileged port, and connects to it at once.
        EXPECT_THAT(ReadLines(commandLog),
                    ::testing::ElementsAre("USER (none)", "TYPE I",
                                           ::testing::MatchesRegex("PORT 127,0,0,1,[0-9]+,[0-9]+"),
                                           "STOR tmp.bin", "QUIT"));
    }
    // By here the scope has killed and reaped the server and closed its pipe.
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

} // namespace
} // namespace nicfw::test
