/*
 * Runs the helper as a child in "session" mode on one interface and talks to it line by line over
 * a Unix socket pair, which is the child's stdin and stdout. Send queues an id for each request
 * line. Receive reads complete lines, and File matches each non-wait answer to the oldest
 * unanswered id, so answers are paired by order of arrival; "wait" lines go to a callback instead.
 * Answer pumps Receive until its id is answered or its time runs out. End sends "end", waits for
 * the answer and the exit, then reaps the child and judges it by its exit status.
 * EndFromAnotherThread only sends "end" and waits, leaving the reaping to End.
 */
#include "hostjournal/HelperSession.h"

#include "platform/Log.h"
#include "platform/ProcessRunner.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace nicfw {
namespace {

constexpr char kCategory[] = "hostjournal";
// An answer line is short; a longer one is not the helper's.
constexpr std::size_t kMaxLine = 512;
// The helper's undo is a handful of ip runs.
constexpr int kEndLimitMs = 15'000;

// Deadlines use the monotonic clock, so a change of the wall clock does not shorten or stretch
// them.
std::int64_t NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The helper is trusted, but its words reach message boxes and terminals.
std::string PrintableLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    }
    return line;
}

// Accepts exactly six words, the first being "wait". For example, "wait u 42 - - t" parses, while
// the same line with a seventh word gives nullopt.
std::optional<HostWait> ParseWait(const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    HostWait wait;
    std::string extra;
    if (!(words >> verb >> wait.user >> wait.pid >> wait.address >> wait.mac >> wait.since) || verb != "wait"
        || (words >> extra))
        return std::nullopt;
    return wait;
}

} // namespace

// Only the address goes in the request line, because the interface and source are fixed when the
// session starts. RouteDelete gives "", which the caller treats as a change the helper cannot
// make.
std::string HelperRequestLine(const HostChange& change)
{
    switch (change.kind) {
    case HostChange::Kind::RouteReplace:
        return "route " + Ipv4Text(change.address);
    case HostChange::Kind::NeighbourReplace:
        return "neigh " + Ipv4Text(change.address) + " " + MacWithColons(change.mac);
    case HostChange::Kind::NeighbourDelete:
        return "del-neigh " + Ipv4Text(change.address);
    case HostChange::Kind::RouteDelete:
        break;
    }
    return {};
}

std::unique_ptr<HelperSession> HelperSession::Start(const std::string& helper, const std::string& interfaceName,
                                                    const std::optional<Ipv4Bytes>& source, std::string* why)
{
    // Both ends are close-on-exec. Only the dup2 copies on fds 0 and 1 reach the child, and the
    // parent's copy of `theirs` is closed when this function returns.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);

    std::vector<std::string> words{helper, "session", "--interface", interfaceName};
    if (source) {
        words.push_back("--source");
        words.push_back(Ipv4Text(*source));
    }
    std::vector<char*> argv;
    // The pointers stay valid because `words` outlives the posix_spawn call.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDOUT_FILENO);
    // Closes every descriptor above stderr in the child (a glibc extension), so no other
    // descriptor of this process leaks into the helper.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The CLI blocks its interrupts for its watcher thread; the helper sets
    // its own dispositions, from a clean start.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // argv[0] is the helper's path itself, with no PATH search, and the child gets
    // kChildEnvironment rather than this process's environment.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                                   const_cast<char* const*>(kChildEnvironment));
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (failed != 0) {
        *why = "cannot run " + helper + ": " + std::strerror(failed);
        return nullptr;
    }
    // pidfd_open may fail on an older kernel; the empty UniqueFd then makes AwaitExit fall back to
    // polling with waitid.
    UniqueFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    LogDebug(kCategory, "route helper session %d on %s", static_cast<int>(pid), interfaceName.c_str());
    return std::unique_ptr<HelperSession>(new HelperSession(interfaceName, pid, std::move(ours), std::move(pidFd)));
}

HelperSession::HelperSession(std::string interfaceName, pid_t pid, UniqueFd socket, UniqueFd pidFd)
    : interfaceName_(std::move(interfaceName)), pid_(pid), socket_(std::move(socket)), pidFd_(std::move(pidFd))
{
}

HelperSession::~HelperSession()
{
    std::string ignored;
    End(&ignored);
}

// A return of 0 means nothing was sent, whether because the session is ending or closed or because
// send failed; callers treat 0 as failure.
std::uint64_t HelperSession::Send(const std::string& line)
{
    if (ended_ || closed_)
        return 0;
    const std::string text = line + "\n";
    // One send per line: a line from another thread never lands inside it.
    if (send(socket_.Get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        LogFailure(kCategory, "route helper: cannot send \"%s\": %s", line.c_str(), std::strerror(errno));
        return 0;
    }
    LogDebug(kCategory, "-> route helper: %s", line.c_str());
    const std::uint64_t id = nextId_++;
    // Ids are queued in send order, which is the order File expects the answers in.
    unanswered_.push_back(id);
    return id;
}

// A "wait" line answers no request and leaves the queue alone; a malformed wait line is only
// logged.
void HelperSession::File(const std::string& line, const std::function<void(const HostWait&)>& onWait)
{
    LogDebug(kCategory, "<- route helper: %s", PrintableLine(line).c_str());
    if (line.starts_with("wait ")) {
        if (const std::optional<HostWait> wait = ParseWait(line); wait && onWait)
            onWait(*wait);
        return;
    }
    // An answer with no request pending is logged and dropped.
    if (unanswered_.empty()) {
        LogFailure(kCategory, "route helper answered nothing that was asked: %s", PrintableLine(line).c_str());
        return;
    }
    HelperAnswer answer;
    if (line == "ok") {
        answer.ok = true;
    } else if (line.starts_with("refused ")) {
        // The reason is whatever follows the 8-character "refused " prefix.
        answer.reason = PrintableLine(line.substr(8));
    } else {
        answer.reason = "the route helper answered \"" + PrintableLine(line) + "\"";
    }
    answered_.emplace_back(unanswered_.front(), std::move(answer));
    unanswered_.pop_front();
}

// Returns false once the socket has closed, and true otherwise, including on timeout. After a
// close, every request still pending is answered with a failure.
bool HelperSession::Receive(int waitMs, const std::function<void(const HostWait&)>& onWait)
{
    if (closed_)
        return false;
    pollfd readable{socket_.Get(), POLLIN, 0};
    int ready;
    do {
        // With waitMs 0 this only checks whether anything is ready.
        ready = poll(&readable, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return true;
    for (;;) {
        char buffer[1024];
        // After poll, MSG_DONTWAIT drains everything queued without blocking again.
        const ssize_t got = recv(socket_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        // Nothing more to read: an incomplete line stays in partial_ for the next call.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (got <= 0) {
            closed_ = true;
            break;
        }
        partial_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            File(partial_.substr(0, end), onWait);
            partial_.erase(0, end + 1);
        }
        // A rest longer than 512 bytes without a newline is treated as the end of the session.
        if (partial_.size() > kMaxLine) {
            LogFailure(kCategory, "route helper: an answer line longer than %zu bytes", kMaxLine);
            closed_ = true;
            break;
        }
    }
    // What was asked and never answered is refused: nothing more comes.
    while (!unanswered_.empty()) {
        answered_.emplace_back(unanswered_.front(),
                               HelperAnswer{false, "the route helper ended before it answered"});
        unanswered_.pop_front();
    }
    return false;
}

// First returns an answer already filed. Otherwise it receives until the deadline. With waitMs 0
// it makes one non-blocking pass and returns nullopt if the answer has not come.
std::optional<HelperAnswer> HelperSession::Answer(std::uint64_t id, int waitMs,
                                                  const std::function<void(const HostWait&)>& onWait)
{
    const auto find = [&]() -> std::optional<HelperAnswer> {
        for (auto it = answered_.begin(); it != answered_.end(); ++it) {
            if (it->first == id) {
                HelperAnswer answer = std::move(it->second);
                answered_.erase(it);
                return answer;
            }
        }
        return std::nullopt;
    };
    if (std::optional<HelperAnswer> answer = find())
        return answer;
    const std::int64_t deadline = NowMs() + waitMs;
    do {
        // The remaining time is clamped to 0, so a late pass never gives poll a negative timeout,
        // which would mean waiting forever.
        const bool open = Receive(static_cast<int>(std::max<std::int64_t>(0, deadline - NowMs())), onWait);
        if (std::optional<HelperAnswer> answer = find())
            return answer;
        // The session closed without this id among the answers, so the request fails now instead
        // of timing out.
        if (!open)
            return HelperAnswer{false, "the route helper ended before it answered"};
    } while (NowMs() < deadline);
    return std::nullopt;
}

bool HelperSession::Alive()
{
    // Also files any answers that have arrived; wait lines read here are dropped, since no
    // callback is given.
    return Receive(0, {});
}

bool HelperSession::AwaitExit(int limitMs)
{
    if (reaped_)
        return true;
    // A pidfd becomes readable when the process exits; this does not reap it.
    if (pidFd_) {
        pollfd exited{pidFd_.Get(), POLLIN, 0};
        int ready;
        do {
            ready = poll(&exited, 1, limitMs);
        } while (ready < 0 && errno == EINTR);
        return ready > 0;
    }
    // Without a pidfd (an old kernel), poll the status without reaping.
    const std::int64_t deadline = NowMs() + limitMs;
    do {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped for the waitpid in End.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        const timespec pause{0, 10'000'000L};
        nanosleep(&pause, nullptr);
    } while (NowMs() < deadline);
    return false;
}

// Returns true only when the helper confirmed "end" and then exited with status 0. After the child
// is reaped, further calls return true at once.
bool HelperSession::End(std::string* why)
{
    if (reaped_)
        return true;
    bool undone = false;
    if (!ended_ && !closed_) {
        const std::uint64_t id = Send("end");
        // ended_ is set even when the send fails, so EndFromAnotherThread will not send "end"
        // again.
        ended_ = true;
        if (id != 0) {
            const std::optional<HelperAnswer> answer = Answer(id, kEndLimitMs, {});
            undone = answer && answer->ok;
            if (!undone)
                *why = answer ? answer->reason : "the route helper did not answer \"end\" in time";
        } else {
            *why = "the route helper could not be told to end";
        }
    } else if (closed_) {
        *why = "the route helper had already ended";
    } else {
        // Told to end from another thread: its exit status tells the undo.
        undone = true;
    }
    // Closing the write side gives the helper end-of-file even if it never read "end".
    shutdown(socket_.Get(), SHUT_WR);
    if (!AwaitExit(kEndLimitMs)) {
        // It would undo on end-of-file; a helper that hangs is stopped, and
        // its journal is recovered by the next session.
        LogFailure(kCategory, "route helper %d did not end; stopping it", static_cast<int>(pid_));
        kill(pid_, SIGTERM);
        AwaitExit(kEndLimitMs);
    }
    int status = 0;
    // Blocks until the child exits, even if SIGTERM did not stop it within the limit.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // An "ok" to "end" is not enough on its own: a nonzero or abnormal exit turns the result into
    // failure.
    if (undone && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        *why = "the route helper ended with status " + std::to_string(status);
        undone = false;
    }
    if (!undone)
        LogFailure(kCategory, "route helper session: %s", why->c_str());
    return undone;
}

// The exchange sends "end" at most once between this and End. No answer is read and the child is
// not reaped; the result is only whether it exited within `limitMs`.
bool HelperSession::EndFromAnotherThread(int limitMs)
{
    static constexpr char kEnd[] = "end\n";
    if (!ended_.exchange(true))
        send(socket_.Get(), kEnd, sizeof kEnd - 1, MSG_NOSIGNAL);
    shutdown(socket_.Get(), SHUT_WR);
    return AwaitExit(limitMs);
}

} // namespace nicfw
