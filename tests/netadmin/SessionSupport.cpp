/*
 * Helpers that run nicfw-netadmin in the tests. InstalledHelper copies the built program into a
 * fresh folder with the owner, mode and file capabilities of an install, and AsMember builds the
 * setpriv line that runs that copy as the unprivileged member; AsRoot runs the built program
 * directly. SessionProcess spawns a session with its standard input and output on pipes and its
 * standard error in a memory file. Send, ReadLine and Ask then talk to the session line by line,
 * while Signal and Wait end it, and every wait is capped at kSafetyMs. Tables::Now snapshots the
 * namespace through ip, and RunFolderCleanup clears the run folder around a test.
 */
#include "SessionSupport.h"

#include "netadmin/RunFolder.h"
#include "support/Lab.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;

// The cap on ReadLine's wait for a line and on Wait's wait for the exit, so a hung session fails
// the test instead of stalling it.
constexpr int kSafetyMs = 20000;

// ip's exit status is ignored: the caller gets whatever RunProgram captured, which is empty if ip
// printed nothing.
std::string Ip(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out;
    RunProgram(argv, &out);
    return out;
}

} // namespace

const std::string kBuiltHelper = std::string(NICFW_BINARY_DIR) + "/src/netadmin/nicfw-netadmin";

// mkdtemp makes the folder 0700, and it is then opened to 0755 so the member, who is not its
// owner, can reach the helper inside. Any failing step returns with ok_ still false, and only a
// successful setcap sets it. An empty dir_ tells the destructor there is nothing to remove.
InstalledHelper::InstalledHelper(const std::string& capabilities)
{
    char pattern[] = "/tmp/nicfw-helper.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    dir_ = pattern;
    const fs::path helper = dir_ / "nicfw-netadmin";
    std::error_code error;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec,
                    error);
    fs::copy_file(kBuiltHelper, helper, error);
    // root:kMemberGid with mode 0750 lets only root and the group run the copy; chown to uid 0
    // needs a root test.
    if (error || chown(helper.c_str(), 0, kMemberGid) != 0 || chmod(helper.c_str(), 0750) != 0)
        return;
    ok_ = RunProgram({"/usr/sbin/setcap", capabilities, helper.string()}) == 0;
}

InstalledHelper::~InstalledHelper()
{
    std::error_code ignored;
    if (!dir_.empty())
        fs::remove_all(dir_, ignored);
}

// --groups makes kMemberGid the only supplementary group, which the 0750 mode needs for execution.
// --inh-caps=-all clears the inheritable set, so the helper's rights come from its file
// capabilities alone.
std::vector<std::string> InstalledHelper::AsMember(const std::vector<std::string>& arguments) const
{
    // setpriv execs env, which runs the helper without setpriv's own rights.
    std::vector<std::string> argv{"/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(kMemberUid),
                                  "--regid=" + std::to_string(kMemberGid),
                                  "--groups=" + std::to_string(kMemberGid),
                                  "--inh-caps=-all",
                                  "/usr/bin/env",
                                  (dir_ / "nicfw-netadmin").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> AsRoot(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{kBuiltHelper};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// Tables compares raw text, so two snapshots differ if any IPv4 route in any table, or any
// neighbour entry, is added, removed or changed.
Tables Tables::Now()
{
    return {Ip({"-4", "route", "show", "table", "all"}), Ip({"-4", "neigh", "show"})};
}

void PrintTo(const Tables& tables, std::ostream* out)
{
    *out << "\nroutes:\n" << tables.routes << "neighbours:\n" << tables.neighbours;
}

// The steps run in order and stop at the first failure; its first three words are returned, and
// nothing done before it is undone. The default route is added after nicfw0 is up with its /16, so
// its gateway lies on a connected subnet.
std::string SetUpLanHost()
{
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", "nicfw0", "type", "veth", "peer", "name", "nicfw1"},
        {"addr", "add", "10.77.0.1/16", "dev", "nicfw0"},
        {"link", "set", "nicfw0", "up"},
        {"link", "set", "nicfw1", "up"},
        {"route", "add", "default", "via", "10.77.255.254"},
        {"neigh", "replace", "10.77.0.9", "lladdr", "02:00:00:00:00:09", "dev", "nicfw0", "nud", "permanent"},
        {"route", "add", "10.77.3.3/32", "dev", "nicfw0"},
        {"route", "add", "192.168.1.20/32", "via", "10.77.255.254"},
        {"link", "add", "vpn0", "type", "veth", "peer", "name", "vpn1"},
        {"link", "set", "vpn0", "up"},
        {"route", "add", "10.60.0.0/16", "dev", "vpn0"},
    };
    for (const std::vector<std::string>& step : steps) {
        std::vector<std::string> argv{"/usr/sbin/ip"};
        argv.insert(argv.end(), step.begin(), step.end());
        if (RunProgram(argv) != 0)
            return "ip " + step[0] + " " + step[1] + " " + step[2] + " failed";
    }
    return {};
}

// Both pipes are close-on-exec, so the child keeps only the ends that dup2 puts on its standard
// descriptors. inRead and outWrite close when the constructor returns, so CloseInput gives the
// session end of input and its exit gives ReadLine end of output. Any early failure leaves pid_ at
// -1, so Started is false.
SessionProcess::SessionProcess(std::vector<std::string> argv)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    UniqueFd inRead(in[0]);
    input_.Reset(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    output_.Reset(out[0]);
    UniqueFd outWrite(out[1]);
    // A memory file rather than a pipe: the session never blocks on a full pipe, and Errors can
    // read the file again from the start at any time.
    errors_.Reset(memfd_create("session-stderr", MFD_CLOEXEC));
    if (!errors_)
        return;
    std::vector<char*> words;
    for (std::string& word : argv)
        words.push_back(word.data());
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors_.Get(), STDERR_FILENO);
    // words[0] is used as a path and is not looked up on PATH, so argv must start with the
    // program's path.
    if (posix_spawn(&pid_, words[0], &actions, nullptr, words.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0)
        ended_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0))); // glibc 2.36's header lacks extern "C"
}

SessionProcess::~SessionProcess()
{
    // Only a session that Wait has not yet reaped is killed and reaped here, so no zombie outlives
    // the object.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void SessionProcess::Send(const std::string& line)
{
    const std::string text = line + "\n";
    // Loops over short writes. If a write fails, the rest of the line is dropped without any
    // report.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t count = write(input_.Get(), text.data() + done, text.size() - done);
        if (count <= 0)
            return;
        done += static_cast<std::size_t>(count);
    }
}

std::string SessionProcess::ReadLine()
{
    // The deadline is fixed once, so retries after timeouts, signals and partial reads all share
    // the same 20 s. Bytes after the first newline stay in pending_: from "ok\nwait " the call
    // returns "ok" and keeps "wait " for the next call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
    for (;;) {
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "<no answer>";
        pollfd watched{output_.Get(), POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[1024];
        const ssize_t count = read(output_.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return "<end of output>";
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string SessionProcess::Ask(const std::string& line, std::vector<std::string>* waits)
{
    // Lines starting "wait " come while another session holds the host lock. The first line of any
    // other kind is returned, and that includes ReadLine's own "<no answer>".
    Send(line);
    for (;;) {
        std::string answer = ReadLine();
        if (answer.rfind("wait ", 0) != 0)
            return answer;
        if (waits != nullptr)
            waits->push_back(answer);
    }
}

void SessionProcess::Signal(int signal)
{
    // Nothing is sent once Wait has reaped the child, because its pid may by then belong to
    // another process.
    if (pid_ > 0 && status_ < 0)
        kill(pid_, signal);
}

int SessionProcess::Wait()
{
    if (pid_ <= 0)
        return -1;
    if (status_ >= 0)
        return status_;
    // Its pidfd becomes readable when it ends.
    pollfd watched{ended_.Get(), POLLIN, 0};
    // The poll on the pidfd bounds the wait, and waitpid then reaps at once. A status already read
    // is returned again. -1 means the session never started, was still running after 20 s, or
    // waitpid failed. A SIGKILL gives 128 + 9 = 137.
    if (poll(&watched, 1, kSafetyMs) <= 0)
        return -1;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
        return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

std::string SessionProcess::Errors() const
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // pread starts from offset 0 and leaves the shared file offset alone, so whatever the
        // session writes later still goes at the end.
        const ssize_t count = pread(errors_.Get(), buffer, sizeof buffer, at);
        if (count <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
        at += count;
    }
}

fs::path RunFolderPath()
{
    return fs::path(netadmin::kRunBase) / netadmin::NamespaceFolderName();
}

// Errors are ignored, so a folder that is missing is no failure at either end.
RunFolderCleanup::RunFolderCleanup() : path_(RunFolderPath())
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

RunFolderCleanup::~RunFolderCleanup()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace nicfw::test
