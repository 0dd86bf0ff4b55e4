// nicfw-netadmin: the one privileged program of nicfw. It makes exactly the
// route and neighbour changes of a download, each argument parsed to bytes
// and the ip command line built again from them; nothing else.
//
// Installed with the file capability cap_net_admin+ep and executable only
// by the group nicfw. ip drops a capability that is not inheritable, so the
// helper raises CAP_NET_ADMIN into its inheritable and ambient sets before
// it becomes ip. Run by root it needs no capability set.
#include "netadmin/Netadmin.h"
#include "platform/ProcessRunner.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitNoRight = 1;
constexpr int kExitRefused = 2;

int Fail(int code, const std::string& reason)
{
    std::fprintf(stderr, "nicfw-netadmin: %s\n", reason.c_str());
    return code;
}

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    bool Read() { return syscall(SYS_capget, &header, data) == 0; }
    bool Write() { return syscall(SYS_capset, &header, data) == 0; }
    bool Permitted() const
    {
        return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].permitted & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
    }
};

bool HoldsTheRight()
{
    Capabilities caps;
    return caps.Read() && caps.Permitted();
}

// CAP_NET_ADMIN effective, inheritable and ambient, so that ip keeps it.
bool PassTheRightOn()
{
    Capabilities caps;
    if (!caps.Read() || !caps.Permitted())
        return false;
    caps.data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective |= CAP_TO_MASK(CAP_NET_ADMIN);
    caps.data[CAP_TO_INDEX(CAP_NET_ADMIN)].inheritable |= CAP_TO_MASK(CAP_NET_ADMIN);
    if (!caps.Write())
        return false;
    // Root keeps the right through exec without the ambient set.
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0 || geteuid() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing of the caller's environment reaches ip or this program's own calls.
    clearenv();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const nicfw::netadmin::Request request = nicfw::netadmin::ParseArguments(arguments);
    switch (request.kind) {
    case nicfw::netadmin::Request::Kind::Refused:
        return Fail(kExitRefused, request.reason + "; see nicfw-netadmin(8)");
    case nicfw::netadmin::Request::Kind::Check:
        if (!HoldsTheRight())
            return Fail(kExitNoRight, "no right to change routes: not installed with cap_net_admin, and not root");
        return 0;
    case nicfw::netadmin::Request::Kind::Change:
        break;
    }
    const std::string mismatch = nicfw::netadmin::CheckAgainstHost(request.change);
    if (!mismatch.empty())
        return Fail(kExitRefused, mismatch);
    if (!PassTheRightOn())
        return Fail(kExitNoRight, "no right to change routes: not installed with cap_net_admin, and not root");

    nicfw::CommandLine command = nicfw::HostChangeCommand(request.change);
    command.front() = nicfw::ResolveProgram("ip");
    if (command.front().empty())
        return Fail(kExitFailed, "ip (iproute2) is not installed");
    std::vector<char*> words;
    for (std::string& word : command)
        words.push_back(word.data());
    words.push_back(nullptr);
    // ip's own failures (it exits 1, 2 or 255) become 1, so 2 keeps meaning
    // "refused, nothing run"; ip has said why on standard error.
    pid_t pid = -1;
    if (posix_spawn(&pid, words[0], nullptr, nullptr, words.data(), const_cast<char* const*>(nicfw::kChildEnvironment))
        != 0)
        return Fail(kExitFailed, "cannot run " + command.front());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Fail(kExitFailed, "lost " + command.front());
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : kExitFailed;
}
