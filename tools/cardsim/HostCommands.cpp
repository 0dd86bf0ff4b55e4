/*
 * Sets up the card's network interface by running ip as a child process. RunIp starts ip with
 * posix_spawnp, with no shell, no blocked signals, SIGPIPE at its default and stdout sent to
 * /dev/null, then waits for its exit status. SetInterfaceAddress runs flush, address add, optional
 * extra add and default-route replace in that order, counting the steps that fail. PrefixLength
 * turns a mask into the prefix length that the add step needs.
 */
#include "HostCommands.h"

#include "CardConfig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace nicfw::cardsim {
namespace {

// Takes the first executable of these fixed paths; otherwise the bare name is left for
// posix_spawnp to look up in PATH.
const char* IpProgram()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "ip";
}

} // namespace

int RunIp(const std::vector<std::string>& args)
{
    std::vector<std::string> all{IpProgram()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held by `all`, which must outlive the spawn.
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The card blocks its signals to read them from a signalfd; ip must not
    // inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is discarded; ip's stderr stays the card's.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0)
        return -1;
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child killed by a signal also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PrefixLength(const std::uint8_t mask[4])
{
    int bits = 0;
    for (int i = 0; i < 4; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            if ((mask[i] >> bit & 1) == 0)
                return bits;
            ++bits;
        }
    }
    return bits;
}

int SetInterfaceAddress(const std::string& interface, const std::uint8_t address[4], const std::uint8_t mask[4],
                        const std::string& extra)
{
    int failures = 0;
    // Removing the last address drops the interface's routes too; the default
    // route is put back afterwards.
    failures += RunIp({"addr", "flush", "dev", interface}) != 0;
    if (address[0] != 0) {
        const std::string local = Ipv4Text(address) + "/" + std::to_string(PrefixLength(mask));
        failures += RunIp({"addr", "add", local, "dev", interface}) != 0;
    }
    if (!extra.empty())
        failures += RunIp({"addr", "add", extra + "/32", "dev", interface}) != 0;
    failures += RunIp({"route", "replace", "default", "dev", interface}) != 0;
    // Each failed step adds 1, so the result runs from 0 to 4.
    return failures;
}

} // namespace nicfw::cardsim
