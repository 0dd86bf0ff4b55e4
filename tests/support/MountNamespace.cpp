/*
 * Runs a callback in a forked child with its own mount namespace and a fresh tmpfs over `where`.
 * The callback's text comes back through a pipe, and a setup failure comes back as a message
 * starting with "setup:" instead. TemporaryFolder makes a folder under the system temp directory
 * and removes it with its contents.
 */
#include "support/MountNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nicfw::test {
namespace {

void WriteAll(int fd, const std::string& text)
{
    // Stops silently on an error or a zero write, so the parent then reads a partial result.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count <= 0)
            return;
        done += static_cast<std::size_t>(count);
    }
}

} // namespace

std::string RunWithTmpfs(const std::filesystem::path& where, const std::string& options,
                         const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return "setup: pipe failed";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "setup: fork failed";
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (::unshare(CLONE_NEWNS) != 0)
            result = std::string("setup: unshare: ") + std::strerror(errno);
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            result = std::string("setup: private mounts: ") + std::strerror(errno);
        else if (::mount("nicfw-test", where.c_str(), "tmpfs", options == "ro" ? MS_RDONLY : 0,
                         options == "ro" ? "mode=0700" : (options + ",mode=0700").c_str())
                 != 0)
            result = std::string("setup: mount: ") + std::strerror(errno);
        else
            result = body();
        WriteAll(pipeFds[1], result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[512];
    for (;;) {
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, for example by a crash in `body`, reports that instead of its
    // partial output.
    if (!WIFEXITED(status))
        return "child ended by signal " + std::to_string(WTERMSIG(status));
    return result;
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "nicfw-test-XXXXXX").string();
    // On failure path_ stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace nicfw::test
