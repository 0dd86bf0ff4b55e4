/*
 * Implements `recover`: it finds the route helper, runs it with the argument recover, copies the
 * helper's output line by line, and maps the helper's exit status onto the tool's own exit codes.
 */
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "hostjournal/HostRights.h"
#include "platform/ProcessRunner.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

namespace nicfw::cli {
namespace {

// Runs `argv` with its standard output into `out`; its exit code, -1 when
// it could not be run.
int RunCollecting(std::vector<std::string> argv, std::string& out)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the write end that is duplicated
    // onto its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    UniqueFd reading(pipeFds[0]);
    UniqueFd writing(pipeFds[1]);
    std::vector<char*> words;
    for (std::string& word : argv)
        words.push_back(word.data());
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writing.Get(), STDOUT_FILENO);
    pid_t pid = -1;
    // words[0] is taken as a path with no PATH search, and the child gets kChildEnvironment
    // instead of this process's environment.
    const int failed = posix_spawn(&pid, words[0], &actions, nullptr, words.data(),
                                   const_cast<char* const*>(kChildEnvironment));
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed right after the spawn, so read() sees end of file once the
    // child is done.
    writing.Reset();
    if (failed != 0)
        return -1;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(reading.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child that did not exit normally, for example one killed by a signal, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Undoes what runs that died left on this host: the route helper's
// journals of sessions that are no longer alive.
class RecoverCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        return app.add_subcommand("recover",
                                  "Undo the host routes and neighbour entries that runs which died left behind");
    }
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        const std::string helper = FindNetadmin();
        if (helper.empty()) {
            streams.err << "nicfw-cli: no route helper (nicfw-netadmin) beside the program or installed" << std::endl;
            return kExitUsage;
        }
        std::string out;
        const int exit = RunCollecting({helper, "recover"}, out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            streams.out << Printable(line) << '\n';
        streams.out << std::flush;
        // Whatever output was collected is printed before the failure is reported.
        if (exit < 0) {
            streams.err << "nicfw-cli: cannot run " << helper << std::endl;
            return kExitFailure;
        }
        // The helper's own status: 0 all undone, 1 something was left, 2 refused.
        return exit == 0 ? kExitSuccess : exit == 2 ? kExitUsage : kExitFailure;
    }
};

} // namespace

std::unique_ptr<Command> MakeRecoverCommand()
{
    return std::make_unique<RecoverCommand>();
}

} // namespace nicfw::cli
