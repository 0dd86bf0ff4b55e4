#pragma once

#include "hostnet/HostCommands.h"
#include "platform/DialogHost.h"
#include "platform/ProcessRunner.h"
#include "platform/TraceSink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nicfw {

// The runner that every route and ARP change of a run goes through. Windows
// has no helper: an elevated nicfw-cli.exe runs "route" and "arp" itself,
// through the inner runner. The first change takes the host-wide lock (the
// named mutex Global\nicfw-host: one run per host at a time, as the address
// 11.22.33.44 is one per LAN); each change that worked is remembered with
// its undo ("route delete DEST", "arp -d ADDR"), and Undo() runs them, newest
// first, and lets the lock go. A change's child "runs" while another run
// holds the lock, so the run's waits keep the face alive. Other programs
// (ping) pass through.
class HostChangeRunner final : public ProcessRunner {
public:
    explicit HostChangeRunner(ProcessRunner& inner);
    HostChangeRunner(const HostChangeRunner&) = delete;
    HostChangeRunner& operator=(const HostChangeRunner&) = delete;
    ~HostChangeRunner() override;

    std::unique_ptr<ChildProcess> Start(const CommandLine& argv) override;

    // No helper on Windows; kept so that the core reads the same.
    void UseHelper(std::string /*helperPath*/) {}
    void ReportWaitsTo(DialogHost* dialogs);
    // Where each change and the undo are noted; nullptr for nowhere.
    void NoteChangesTo(TraceSink* trace);

    // Always "": nothing between this process and the host refuses a change.
    std::string Refusal() const;
    // Always "": the lock is this process's own and goes only with it.
    std::string SessionLost();

    // Undoes every change of the run, newest first, and frees the host.
    // False when an undo command failed (logged).
    bool Undo();
    // The same from another thread (the console's Ctrl-C handler), after
    // which every change is refused.
    bool UndoAndClose();

    class Change;

private:
    bool TakeHostLock();
    void Remember(CommandLine undo);
    bool UndoLocked();

    ProcessRunner& inner_;
    mutable std::mutex mutex_;
    DialogHost* dialogs_ = nullptr;
    TraceSink* trace_ = nullptr;
    void* hostLock_ = nullptr; // the named mutex, held from the first change to Undo()
    std::vector<CommandLine> undo_;
    bool closed_ = false;
};

// The undo of one of the change commands ("route add DEST HOST" → "route
// delete DEST", "arp -s ADDR MAC" → "arp -d ADDR"); empty for anything else.
CommandLine UndoOf(const CommandLine& change);

} // namespace nicfw
