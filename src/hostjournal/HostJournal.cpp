/*
 * Intercepts "ip" commands passed to a process runner, so that each host route or neighbour change
 * is journaled with the table's earlier state before it runs and can be undone later. Start parses
 * the command, Record stores the first-seen state of each route address or neighbour address and
 * interface, and only then does the command run, with Start waiting for it to end. Undo and
 * UndoAndClose walk the journal newest first and issue the reverse change wherever the table
 * differs from what was recorded. A mutex guards the journal, the helper path and the closed flag.
 */
#include "hostjournal/HostJournal.h"

#include "platform/Log.h"

#include <time.h>

#include <algorithm>

namespace nicfw {
namespace {

constexpr char kCategory[] = "hostjournal";
// ip ends within milliseconds; a child still running after this is hung.
constexpr int kChangeLimitMs = 10'000;
// With the limit this makes about 10 000 / 2 = 5000 polls before a hung child is given up on.
constexpr int kPollMs = 2;

// Both route kinds share one journal key, the address, so a replace and a delete of the same
// address are the same entry.
bool IsRoute(HostChange::Kind kind)
{
    return kind == HostChange::Kind::RouteReplace || kind == HostChange::Kind::RouteDelete;
}

// A finished child: its status was taken inside Start().
class EndedChild final : public ChildProcess {
public:
    EndedChild(ProcessStatus status, std::string errorOutput)
        : status_(status), errorOutput_(std::move(errorOutput))
    {
    }
    ProcessStatus Poll() override { return status_; }
    std::string ErrorOutput() override { return errorOutput_; }

private:
    ProcessStatus status_;
    std::string errorOutput_;
};

// Polls `child` until it ends, briefly sleeping between polls.
ProcessStatus AwaitEnd(ChildProcess& child)
{
    // Only the sleeps are counted, not the time Poll takes, so the real wait can exceed the limit;
    // at the limit the status returned may still be Running.
    for (int waited = 0;; waited += kPollMs) {
        const ProcessStatus status = child.Poll();
        if (status.state != ProcessStatus::Running || waited >= kChangeLimitMs)
            return status;
        const timespec pause{0, kPollMs * 1'000'000L};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

HostChangeRunner::HostChangeRunner(ProcessRunner& inner, KernelTables& tables) : inner_(inner), tables_(tables) {}

void HostChangeRunner::UseHelper(std::string helperPath)
{
    const std::lock_guard lock(mutex_);
    helperPath_ = std::move(helperPath);
}

CommandLine HostChangeRunner::CommandOf(const HostChange& change) const
{
    CommandLine argv = HostChangeCommand(change);
    // A helper replaces only the program name; the arguments built from the change stay as they
    // are.
    if (!helperPath_.empty())
        argv.front() = helperPath_;
    return argv;
}

std::unique_ptr<ChildProcess> HostChangeRunner::Start(const CommandLine& argv)
{
    // Commands other than ip go straight to the inner runner and are not journaled.
    if (argv.empty() || argv.front() != "ip")
        return inner_.Start(argv);
    std::string why;
    const std::optional<HostChange> change = ParseHostChange(CommandLine(argv.begin() + 1, argv.end()), &why);
    if (!change) {
        LogFailure(kCategory, "not run: %s: %s", JoinCommandLine(argv).c_str(), why.c_str());
        return nullptr;
    }
    const std::lock_guard lock(mutex_);
    // Record runs under the lock before the command, so the saved state is the one from before
    // this change. After UndoAndClose no further change starts, and a state that cannot be read or
    // put back means the command is never run.
    if (closed_ || !Record(*change))
        return nullptr;
    const std::unique_ptr<ChildProcess> child = inner_.Start(CommandOf(*change));
    if (!child)
        return nullptr;
    // The child is awaited while the lock is held, so the caller gets a process that has already
    // ended, and Undo cannot run between the change and its completion.
    const ProcessStatus status = AwaitEnd(*child);
    return std::make_unique<EndedChild>(status, child->ErrorOutput());
}

bool HostChangeRunner::Record(const HostChange& change)
{
    const bool route = IsRoute(change.kind);
    const auto known = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return IsRoute(entry.kind) == route && entry.address == change.address
            && (route || entry.interfaceName == change.interfaceName);
    });
    // Only the first change of a key is journaled: its state is the one to restore, so later
    // changes of the same key need no new entry.
    if (known != entries_.end())
        return true;

    Entry entry{change.kind, change.address, change.interfaceName, std::nullopt, std::nullopt};
    if (route) {
        entry.route = tables_.HostRoute(change.address);
        if (!entry.route) {
            LogFailure(kCategory, "cannot read the route to %s; not changed", Ipv4Text(change.address).c_str());
            return false;
        }
        // Only a present route that is on-link and has a source can be recreated by a
        // RouteReplace, so any other route refuses the change.
        if (entry.route->present && (!entry.route->onLink || !entry.route->source)) {
            LogFailure(kCategory,
                       "a route to %s exists that could not be put back afterwards (a gateway or no source "
                       "address); not changed",
                       Ipv4Text(change.address).c_str());
            return false;
        }
    } else {
        entry.neighbour = tables_.Neighbour(change.address, change.interfaceName);
        if (!entry.neighbour) {
            LogFailure(kCategory, "cannot read the neighbour entry of %s; not changed", Ipv4Text(change.address).c_str());
            return false;
        }
    }
    entries_.push_back(std::move(entry));
    return true;
}

bool HostChangeRunner::Undo()
{
    const std::lock_guard lock(mutex_);
    return UndoLocked(inner_);
}

bool HostChangeRunner::UndoAndClose(ProcessRunner& runner)
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
    return UndoLocked(runner);
}

bool HostChangeRunner::UndoLocked(ProcessRunner& runner)
{
    // Every entry is tried even after a failure, because the call comes before `&& all` and is
    // never short-circuited.
    bool all = true;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
        all = UndoEntry(runner, *entry) && all;
    // The journal is emptied even when some undo failed, so a second Undo does not repeat the same
    // changes.
    entries_.clear();
    return all;
}

bool HostChangeRunner::UndoEntry(ProcessRunner& runner, const Entry& entry)
{
    HostChange undo;
    undo.address = entry.address;
    if (entry.route) {
        const std::optional<HostRouteEntry> now = tables_.HostRoute(entry.address);
        const HostRouteEntry& before = *entry.route;
        // A route that did not exist before is deleted unless it is already gone; when the table
        // cannot be read, the delete is still issued.
        if (!before.present) {
            if (now && !now->present)
                return true;
            undo.kind = HostChange::Kind::RouteDelete;
            undo.interfaceName = entry.interfaceName;
        } else {
            if (now && now->present && now->onLink && now->interfaceName == before.interfaceName
                && now->source == before.source)
                return true;
            undo.kind = HostChange::Kind::RouteReplace;
            undo.interfaceName = before.interfaceName;
            undo.source = *before.source;
        }
    } else {
        const std::optional<NeighbourEntry> now = tables_.Neighbour(entry.address, entry.interfaceName);
        const NeighbourEntry& before = *entry.neighbour;
        undo.interfaceName = entry.interfaceName;
        if (!before.isStatic) {
            // A learnt entry comes back by itself; only a static one of the run goes.
            if (now && !now->isStatic)
                return true;
            undo.kind = HostChange::Kind::NeighbourDelete;
        } else {
            // A static entry that still has the recorded MAC is already as it was.
            if (now && now->isStatic && now->mac == before.mac)
                return true;
            undo.kind = HostChange::Kind::NeighbourReplace;
            undo.mac = before.mac;
        }
    }
    return RunToEnd(runner, undo);
}

bool HostChangeRunner::RunToEnd(ProcessRunner& runner, const HostChange& change)
{
    const CommandLine argv = CommandOf(change);
    const std::unique_ptr<ChildProcess> child = runner.Start(argv);
    if (!child) {
        LogFailure(kCategory, "cannot start: %s", JoinCommandLine(argv).c_str());
        return false;
    }
    const ProcessStatus status = AwaitEnd(*child);
    // Anything other than an Ended state with exit code 0 is logged as a failure, including a
    // child still running at the limit.
    if (status.state == ProcessStatus::Ended && status.exitCode == 0)
        return true;
    LogFailure(kCategory, "%s: %s: %s", JoinCommandLine(argv).c_str(),
               status.state == ProcessStatus::Ended ? ("exit " + std::to_string(status.exitCode)).c_str() : "no end",
               child->ErrorOutput().c_str());
    return false;
}

} // namespace nicfw
