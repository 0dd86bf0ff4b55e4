/*
 * Runs ip as a child process through posix_spawn and reduces the outcome to one line of text.
 * Standard error goes to an anonymous memfd, so that after the child ends its first line can be
 * quoted in the failure. SpawnSetup owns the spawn attributes and file actions for a single call
 * and destroys them when Run returns. The child receives kChildEnvironment instead of this
 * process's environment, and Run blocks in waitpid until the child has ended.
 */
#include "netadmin/IpRunner.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nicfw::netadmin {
namespace {

// The first line of what the child wrote to standard error.
std::string FirstLine(int file)
{
    char buffer[512] = {};
    // pread at offset 0 reads from the start whatever the shared file offset is after the child's
    // writes; at most 511 bytes are read.
    const ssize_t count = pread(file, buffer, sizeof buffer - 1, 0);
    if (count <= 0)
        return {};
    std::string text(buffer, static_cast<std::size_t>(count));
    // With no newline, find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    return text;
}

struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool ok = false;

    explicit SpawnSetup(int errorFile)
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // POSIX_SPAWN_SETSIGDEF puts these signals back to their default action in the child, so a
        // signal this process ignores is not ignored in ip.
        for (const int signal : {SIGCHLD, SIGHUP, SIGINT, SIGPIPE, SIGTERM})
            sigaddset(&defaults, signal);
        ok = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0
            && posix_spawnattr_setsigmask(&attributes, &none) == 0
            && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0
            && posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
            // Standard output is the session's answers: nothing of ip goes there.
            && posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
            && posix_spawn_file_actions_adddup2(&actions, errorFile, STDERR_FILENO) == 0
            && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

std::string IpRunner::Run(const CommandLine& words) const
{
    std::string line = "ip";
    for (const std::string& word : words)
        line += " " + word;
    UniqueFd errorFile(memfd_create("ip-stderr", MFD_CLOEXEC));
    if (!errorFile)
        return line + ": " + std::strerror(errno);
    const SpawnSetup setup(errorFile.Get());
    if (!setup.ok)
        return line + ": cannot set up its start";
    // argv[0] is the path itself, and the pointers stay valid because path_ and `words` outlive
    // the call.
    std::vector<char*> argv{const_cast<char*>(path_.c_str())};
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path_.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                  const_cast<char* const*>(kChildEnvironment));
    // posix_spawn returns its error number rather than setting errno.
    if (error != 0)
        return line + ": cannot start " + path_ + ": " + std::strerror(error);
    int status = 0;
    // A signal interrupting the wait is retried, so Run returns only once the child's status is
    // known.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return line + ": lost: " + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    std::string failure = line + ": "
        + (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "killed by signal " + std::to_string(WTERMSIG(status)));
    const std::string first = FirstLine(errorFile.Get());
    if (!first.empty())
        failure += ": " + first;
    return failure;
}

} // namespace nicfw::netadmin
