#pragma once

#include "hostjournal/HelperSession.h"
#include "hostnet/HostCommands.h"
#include "platform/DialogHost.h"
#include "platform/ProcessRunner.h"
#include "platform/TraceSink.h"

#include <memory>
#include <mutex>
#include <string>

namespace nicfw {

// The runner that every route and neighbour change of a run goes through.
// It runs no ip itself: each change becomes a request to one session of the
// route helper (nicfw-netadmin), started at the run's first change. The
// helper checks each request, journals it on disk before it makes it, holds
// the host for this run (one run per host at a time), and undoes everything
// when the session ends: at Undo(), or when this process dies. Other
// programs (ping) pass through to the inner runner.
//
// A change's child "runs" until the helper answers, so the run's waits keep
// the face alive while another run holds the host (ReportHostWait), and a
// face may give up the wait (HostWaitCancelled).
class HostChangeRunner final : public ProcessRunner {
public:
    explicit HostChangeRunner(ProcessRunner& inner);
    HostChangeRunner(const HostChangeRunner&) = delete;
    HostChangeRunner& operator=(const HostChangeRunner&) = delete;
    ~HostChangeRunner() override;

    std::unique_ptr<ChildProcess> Start(const CommandLine& argv) override;

    // The helper that makes the changes (as FindNetadmin found it).
    void UseHelper(std::string helperPath);
    // Where the waits for another run's end are shown; nullptr for nowhere.
    void ReportWaitsTo(DialogHost* dialogs);
    // Where each change asked for, each refusal and the undo are noted;
    // nullptr for nowhere.
    void NoteChangesTo(TraceSink* trace);

    // The helper's reason for the first change it refused since the last
    // Undo(), "" when none was: a refusal ends the run before the card is
    // asked anything, and the user is told the reason, not a card error.
    std::string Refusal() const;

    // Why the run cannot go on with its host changes: its session's helper
    // has gone (killed, crashed), and with it the hold on the host. "" while
    // it is there, or when no session was started.
    std::string SessionLost();

    // Ends the session: every change of the run undone by the helper. The
    // next change starts a new session. False when something could not be
    // undone (logged; the helper keeps its journal for the next session).
    bool Undo();
    // The same for a process that is about to end, from any thread: the
    // session told to end, its undo awaited, every later change refused.
    bool UndoAndClose();

    class Request;

private:
    std::optional<HelperAnswer> Poll(std::uint64_t id);
    std::unique_ptr<ChildProcess> Refuse(const std::string& reason);

    ProcessRunner& inner_;
    mutable std::mutex mutex_;
    std::string helperPath_;
    DialogHost* dialogs_ = nullptr;
    TraceSink* trace_ = nullptr;
    std::unique_ptr<HelperSession> session_;
    std::string refusal_;
    bool waiting_ = false;
    bool closed_ = false;
};

} // namespace nicfw
