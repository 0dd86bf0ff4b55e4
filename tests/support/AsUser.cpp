/*
 * Runs a callback as another user in a forked child and returns its text through a pipe that the
 * parent drains to end of file before reaping the child.
 */
#include "support/AsUser.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nicfw::test {

std::string AsUser(uid_t user, const std::vector<gid_t>& groups, const std::function<std::string()>& body)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "no pipe";
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        std::string result = "cannot change user";
        // Groups and gid go before the uid, since after setuid drops root they can no longer
        // change.
        if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0)
            result = body();
        (void)!::write(writeEnd.Get(), result.data(), result.size());
        ::_exit(0);
    }
    // Closing the parent's write end lets the read loop end once the child exits.
    writeEnd.Reset();
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(readEnd.Get(), buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(child, nullptr, 0);
    return result;
}

} // namespace nicfw::test
