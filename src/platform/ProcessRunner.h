#pragma once

#include <memory>
#include <string>
#include <vector>

namespace nicfw {

// A program and its arguments, passed to the program as they stand: no shell
// ever sees them, so no byte of them can change what is run.
using CommandLine = std::vector<std::string>;

// The search path of every program we start, and with LC_ALL=C the whole
// environment it gets: nothing of the user's PATH (a folder of theirs, an
// empty element meaning the current one) can choose what runs, as root least
// of all.
inline constexpr char kProgramSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char* kChildEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

// `name` itself when it holds a slash; else the first regular, executable
// file of that name in kProgramSearchPath. "" when there is none.
std::string ResolveProgram(const std::string& name);

// The command line as one text, for log lines only.
std::string JoinCommandLine(const CommandLine& argv);

struct ProcessStatus {
    enum State { Running, Ended, Failed } state;
    // For Ended: the exit code, or 128 + signal number for a killed child.
    int exitCode = 0;
};

// One started child. Dropping the handle never leaves a zombie or an open
// descriptor behind, whether or not the child has ended.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Tests for the child's end without waiting. Failed when it cannot be told.
    virtual ProcessStatus Poll() = 0;
    // What the child wrote to standard error so far (capped), for diagnostics.
    virtual std::string ErrorOutput() = 0;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts argv[0] (resolved by ResolveProgram) with the rest as its
    // arguments; nullptr when it cannot be started.
    virtual std::unique_ptr<ChildProcess> Start(const CommandLine& argv) = 0;
};

// posix_spawn of the resolved program with an argv array: standard input
// and output on /dev/null, standard error into an anonymous memory file, no
// other descriptor inherited, kChildEnvironment as the environment.
//
// A handle dropped while its child still runs hands the pid to a reaper
// list shared by the runner and its handles; the list is swept without
// waiting at every Start() and waited for when its last owner goes. So the
// UI thread never blocks on a child that has not ended (the route to the
// temporary address is started without waiting, and an early return may
// drop it), and no child outlives its bookkeeping as a zombie for long.
class PosixProcessRunner final : public ProcessRunner {
public:
    PosixProcessRunner();
    ~PosixProcessRunner() override;
    std::unique_ptr<ChildProcess> Start(const CommandLine& argv) override;

    class Reaper;

private:
    std::shared_ptr<Reaper> reaper_;
};

// What a read-only program (nft, iptables-save, ip) printed.
struct ProgramOutput {
    bool started = false; // false: not installed, or it could not be run
    int exitCode = -1;    // as ProcessStatus gives it
    std::string out;
    std::string err;      // one line
};

// Starts `argv` as PosixProcessRunner does, but with standard output in an
// anonymous memory file too, and waits for its end: only for programs that
// read and end at once, never on the path of a download. Each output is
// read up to a few megabytes.
ProgramOutput RunForOutput(const CommandLine& argv);

} // namespace nicfw
