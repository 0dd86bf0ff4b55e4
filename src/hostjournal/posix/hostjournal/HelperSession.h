#pragma once

#include "hostnet/HostCommands.h"
#include "platform/DialogHost.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nicfw {

// The route helper's final answer to one request.
struct HelperAnswer {
    bool ok = false;
    std::string reason; // when refused: one printable line
};

// One `nicfw-netadmin session`: the child that makes this run's route and
// neighbour changes and undoes them when the session ends, also when this
// process dies (it sees end-of-file). Requests go out one line each over a
// socket pair (a send to a helper that is gone must not raise SIGPIPE);
// answers come back in order, one final line per request.
class HelperSession {
public:
    // Starts `helper session --interface IF [--source ADDR]`. nullptr (and
    // `why`) when it cannot be started.
    static std::unique_ptr<HelperSession> Start(const std::string& helper, const std::string& interfaceName,
                                                const std::optional<Ipv4Bytes>& source, std::string* why);
    HelperSession(const HelperSession&) = delete;
    HelperSession& operator=(const HelperSession&) = delete;
    // Ends the session (End) unless it was ended.
    ~HelperSession();

    const std::string& InterfaceName() const { return interfaceName_; }

    // Sends one request; its answer comes from Answer(). 0 when it cannot be sent.
    std::uint64_t Send(const std::string& line);
    // What has arrived within `waitMs`; the final answer of request `id`
    // once it is there. `onWait` hears each `wait` line before it.
    std::optional<HelperAnswer> Answer(std::uint64_t id, int waitMs,
                                       const std::function<void(const HostWait&)>& onWait);
    // False once the helper has gone (its end of the socket closed), which
    // also frees the host for another run.
    bool Alive();
    // `end`, its answer and the helper's exit, each within a bound. True
    // when the helper said that every change is undone.
    bool End(std::string* why);
    // For a process about to end, from any thread: `end` sent, no more
    // requests, and the helper's exit awaited (not reaped) within `limitMs`.
    bool EndFromAnotherThread(int limitMs);

private:
    HelperSession(std::string interfaceName, pid_t pid, UniqueFd socket, UniqueFd pidFd);
    // Reads what is there (waiting up to `waitMs` for the first bytes) and
    // files each complete line. False once the helper closed its end.
    bool Receive(int waitMs, const std::function<void(const HostWait&)>& onWait);
    void File(const std::string& line, const std::function<void(const HostWait&)>& onWait);
    bool AwaitExit(int limitMs);

    std::string interfaceName_;
    pid_t pid_;
    UniqueFd socket_;
    UniqueFd pidFd_;
    std::string partial_;
    std::uint64_t nextId_ = 1;
    std::deque<std::uint64_t> unanswered_;
    std::deque<std::pair<std::uint64_t, HelperAnswer>> answered_;
    bool closed_ = false; // the helper's end is closed: no more answers come
    std::atomic<bool> ended_ = false; // `end` was sent, from any thread
    bool reaped_ = false;
};

// The request line of a change as the route helper takes it: "route A",
// "neigh A MAC", "del-neigh A". Empty for a change the helper does not make.
std::string HelperRequestLine(const HostChange& change);

} // namespace nicfw
