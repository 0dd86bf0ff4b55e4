/*
 * Lets a test run its sockets in a private network namespace and then return. The constructor
 * saves a descriptor of the current namespace, unshares into a new one and brings its loopback up.
 * The destructor joins the saved namespace again. RunIp and CountOpenFds are free helpers for the
 * same tests.
 */
#include "support/NetNamespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace nicfw::test {
namespace {

// Reads loopback's flags, adds up and running, and writes them back. The datagram socket serves
// only as a handle for the two ioctls, and any failure gives false.
bool BringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

} // namespace

ScopedNetNamespace::ScopedNetNamespace()
{
    // This is opened before unshare, so it still names the namespace to return to. If it fails,
    // the destructor has nothing to rejoin.
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0)
        return;
    if (unshare(CLONE_NEWNET) != 0)
        return;
    // ok_ stays false when an earlier step failed, so Ok() is true only after both unsharing and
    // loopback succeeded.
    ok_ = BringLoopbackUp();
}

ScopedNetNamespace::~ScopedNetNamespace()
{
    if (original_ >= 0) {
        setns(original_, CLONE_NEWNET);
        close(original_);
    }
}

bool RunIp(std::initializer_list<const char*> args)
{
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const char* arg : args)
        argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int CountOpenFds()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // Counts entries other than "." and "..", then subtracts the descriptor opendir itself holds.
    return count - 1; // the directory's own descriptor
}

} // namespace nicfw::test
