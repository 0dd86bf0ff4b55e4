/*
 * Starts helper programs with posix_spawn: a bare name is looked up in kProgramSearchPath, and the
 * child gets /dev/null or an anonymous memory file on descriptors 0 to 2, nothing above them,
 * default signal handling and kChildEnvironment. Start returns a PosixChild that is polled without
 * blocking and keeps stderr in a memory file. A child still running when its object is destroyed
 * passes to the shared Reaper, which each Start sweeps and whose destructor waits for the rest.
 * RunForOutput instead waits for the child and returns its output and exit code.
 */
#include "platform/ProcessRunner.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace nicfw {

std::string ResolveProgram(const std::string& name)
{
    // A name containing a slash, or an empty one, is used as given; otherwise the first regular,
    // executable file along the search path wins, and an empty result means none was found.
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    std::string_view folders = kProgramSearchPath;
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string path = std::string(folders.substr(0, colon)) + "/" + name;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0)
            return path;
        // The last folder has no colon after it; an empty folder entry yields a path like "/name".
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return {};
}

// Words are joined with single spaces and no quoting, so a word containing a space cannot be told
// apart afterwards.
std::string JoinCommandLine(const CommandLine& argv)
{
    std::string line;
    for (const std::string& word : argv) {
        if (!line.empty())
            line += ' ';
        line += word;
    }
    return line;
}

namespace {

constexpr std::size_t kMaxErrorOutput = 2048;

// waitpid without waiting, retried on EINTR.
pid_t TryReap(pid_t pid, int* status)
{
    pid_t result;
    do {
        result = waitpid(pid, status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result;
}

// One log line: control characters become spaces, trailing ones go.
std::string OneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// A child killed by a signal gets 128 plus the signal number: SIGKILL (9) gives 137; any other
// status gives -1.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

class PosixProcessRunner::Reaper {
public:
    Reaper() = default;
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // The last owner is gone: wait for whatever still runs. Every child we
    // start ends by itself (ip, a bounded ping), so this is short.
    ~Reaper()
    {
        for (const pid_t pid : pids_) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // From here on the reaper, not the destroyed child object, reaps this pid.
    void Adopt(pid_t pid)
    {
        pids_.push_back(pid);
    }

    void Sweep()
    {
        // A pid leaves the list once it is reaped here, or once ECHILD shows nothing is left to
        // reap; a child still running stays.
        std::erase_if(pids_, [](pid_t pid) {
            const pid_t result = TryReap(pid, nullptr);
            return result == pid || (result < 0 && errno == ECHILD);
        });
    }

private:
    std::vector<pid_t> pids_;
};

namespace {

class PosixChild final : public ChildProcess {
public:
    PosixChild(pid_t pid, UniqueFd errorFile, std::shared_ptr<PosixProcessRunner::Reaper> reaper)
        : pid_(pid), errorFile_(std::move(errorFile)), reaper_(std::move(reaper))
    {
    }

    ~PosixChild() override
    {
        // One last non-blocking reap; only a child still running goes to the reaper, which the
        // shared_ptr keeps alive beyond the runner.
        if (!reaped_)
            Poll();
        if (!reaped_)
            reaper_->Adopt(pid_);
    }

    ProcessStatus Poll() override
    {
        // The cached result is returned after reaping, since a second waitpid on the same pid
        // would fail.
        if (reaped_)
            return last_;
        int status = 0;
        const pid_t result = TryReap(pid_, &status);
        if (result == 0)
            return {ProcessStatus::Running};
        if (result == pid_) {
            reaped_ = true;
            last_ = {ProcessStatus::Ended, ExitCodeOf(status)};
            return last_;
        }
        // Someone else reaped it (ECHILD): nothing is left to wait for.
        if (errno == ECHILD)
            reaped_ = true;
        // Any other failure reports Failed; without ECHILD, reaped_ stays false, so a later Poll
        // tries again.
        last_ = {ProcessStatus::Failed};
        return last_;
    }

    std::string ErrorOutput() override
    {
        if (!errorFile_)
            return {};
        std::string text(kMaxErrorOutput, '\0');
        // pread from offset 0 reads what the child has written so far without moving the file
        // offset the child's dup shares; only the first kMaxErrorOutput bytes are kept.
        const ssize_t got = pread(errorFile_.Get(), text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return OneLine(std::move(text));
    }

private:
    pid_t pid_;
    UniqueFd errorFile_;
    std::shared_ptr<PosixProcessRunner::Reaper> reaper_;
    bool reaped_ = false;
    ProcessStatus last_{ProcessStatus::Running};
};

// Owns the spawn attribute objects for one Start().
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ok = false;

    // Standard output to `outputFd`, or /dev/null when it is -1; the same for errors.
    SpawnSetup(int errorFd, int outputFd = -1)
    {
        // Each init is undone when a later step fails, so with ok false the destructor has nothing
        // to destroy.
        if (posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // Standard input always reads /dev/null; the empty signal mask and default handlers for
        // every signal keep the child from inheriting a blocked or ignored signal.
        ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
            && (outputFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, outputFd, 1)
                              : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0))
                == 0
            && (errorFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, errorFd, 2)
                             : posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0))
                == 0
            // No descriptor of ours (sockets, the firmware file) reaches the child.
            && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0
            && posix_spawnattr_setsigmask(&attributes, &none) == 0
            && posix_spawnattr_setsigdefault(&attributes, &all) == 0
            && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        if (!ok) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (ok) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
};

// Starts `program` (resolved) with the rest of `argv`; its pid, or -1.
pid_t SpawnResolved(SpawnSetup& setup, const std::string& program, const CommandLine& argv)
{
    if (!setup.ok)
        return -1;
    std::vector<char*> words;
    words.reserve(argv.size() + 1);
    // The program sees the path it runs from, as ps and its messages show it.
    words.push_back(const_cast<char*>(program.c_str()));
    // argv[0] gives way to the resolved path; argv is non-empty here, since both callers check it.
    for (auto word = argv.begin() + 1; word != argv.end(); ++word)
        words.push_back(const_cast<char*>(word->c_str()));
    words.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, words.data(),
                    const_cast<char* const*>(kChildEnvironment))
        != 0)
        return -1;
    return pid;
}

// RunForOutput keeps at most about 8 MiB of output: reading stops once it reaches or passes that
// size.
constexpr std::size_t kMaxProgramOutput = 8u << 20;

std::string ReadMemoryFile(const UniqueFd& file)
{
    std::string text;
    char buffer[65536];
    for (off_t offset = 0; text.size() < kMaxProgramOutput;) {
        const ssize_t got = pread(file.Get(), buffer, sizeof buffer, offset);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

} // namespace

PosixProcessRunner::PosixProcessRunner() : reaper_(std::make_shared<Reaper>()) {}

PosixProcessRunner::~PosixProcessRunner() = default;

std::unique_ptr<ChildProcess> PosixProcessRunner::Start(const CommandLine& argv)
{
    // Reaping finished orphans first keeps earlier children from staying zombies while the runner
    // lives.
    reaper_->Sweep();
    if (argv.empty())
        return nullptr;
    const std::string program = ResolveProgram(argv.front());
    if (program.empty())
        return nullptr;

    // When memfd_create fails the descriptor is -1, so stderr goes to /dev/null and ErrorOutput
    // returns empty.
    UniqueFd errorFile(memfd_create("nicfw-stderr", MFD_CLOEXEC));
    SpawnSetup setup(errorFile.Get());
    const pid_t pid = SpawnResolved(setup, program, argv);
    if (pid < 0)
        return nullptr;
    return std::make_unique<PosixChild>(pid, std::move(errorFile), reaper_);
}

ProgramOutput RunForOutput(const CommandLine& argv)
{
    ProgramOutput result;
    const std::string program = argv.empty() ? std::string() : ResolveProgram(argv.front());
    if (program.empty())
        return result;
    UniqueFd output(memfd_create("nicfw-stdout", MFD_CLOEXEC));
    UniqueFd errors(memfd_create("nicfw-stderr", MFD_CLOEXEC));
    if (!output || !errors)
        return result;
    SpawnSetup setup(errors.Get(), output.Get());
    const pid_t pid = SpawnResolved(setup, program, argv);
    if (pid < 0)
        return result;
    int status = 0;
    pid_t reaped;
    do {
        // Blocks until the child ends; the output is read only afterwards, since a memory file
        // keeps growing where a full pipe would stall the child.
        reaped = waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    result.started = true;
    // started is true once the spawn succeeded, even when waitpid failed, which gives exit code
    // -1.
    result.exitCode = reaped == pid ? ExitCodeOf(status) : -1;
    result.out = ReadMemoryFile(output);
    result.err = OneLine(ReadMemoryFile(errors));
    return result;
}

} // namespace nicfw
