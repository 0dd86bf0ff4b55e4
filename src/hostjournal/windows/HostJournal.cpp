/*
 * Runs the Windows host changes. route and arp commands go through the inner runner only after
 * this process holds the named mutex Global\nicfw-host, and each one that exits 0 leaves its undo
 * command on a stack. Start wraps such a command in a Change child, whose Poll takes the lock,
 * starts the real command and records the undo; every other command passes straight to the inner
 * runner. Undo and UndoAndClose run the stack newest first under mutex_ and then release the named
 * mutex.
 */
#include "hostjournal/HostJournal.h"

#include "platform/Log.h"

#include <windows.h>

namespace nicfw {
namespace {

constexpr char kCategory[] = "hostjournal";
constexpr wchar_t kHostLockName[] = L"Global\\nicfw-host";

bool IsHostChange(const CommandLine& argv)
{
    // Only the program name is looked at, never its arguments.
    return !argv.empty() && (argv[0] == "route" || argv[0] == "arp");
}

// Runs `argv` to its end on this thread; the exit code or -1.
int RunToEnd(ProcessRunner& runner, const CommandLine& argv)
{
    const std::unique_ptr<ChildProcess> child = runner.Start(argv);
    if (!child)
        return -1;
    // Polls every 50 ms until the child ends or fails, with no time limit.
    for (;;) {
        const ProcessStatus status = child->Poll();
        if (status.state == ProcessStatus::Ended)
            return status.exitCode;
        if (status.state == ProcessStatus::Failed)
            return -1;
        Sleep(50);
    }
}

} // namespace

CommandLine UndoOf(const CommandLine& change)
{
    if (change.size() == 4 && change[0] == "route" && change[1] == "add")
        return {"route", "delete", change[2]};
    if (change.size() == 4 && change[0] == "arp" && change[1] == "-s")
        return {"arp", "-d", change[2]};
    return {};
}

// One change: waits for the host-wide lock, then runs the command and
// remembers its undo once it worked.
class HostChangeRunner::Change final : public ChildProcess {
public:
    Change(HostChangeRunner& runner, CommandLine argv) : runner_(runner), argv_(std::move(argv)) {}

    ProcessStatus Poll() override
    {
        // Until the lock is held the change reports Running with no child, so the caller keeps
        // polling, and each poll retries the lock without waiting.
        if (!child_) {
            if (!runner_.TakeHostLock())
                return {ProcessStatus::Running, 0};
            child_ = runner_.inner_.Start(argv_);
            if (!child_)
                return {ProcessStatus::Failed, 0};
        }
        const ProcessStatus status = child_->Poll();
        // remembered_ stops a status that is polled again after the end from pushing the same undo
        // a second time.
        if (status.state == ProcessStatus::Ended && status.exitCode == 0 && !remembered_) {
            remembered_ = true;
            runner_.Remember(UndoOf(argv_));
        }
        return status;
    }
    std::string ErrorOutput() override { return child_ ? child_->ErrorOutput() : std::string(); }

private:
    HostChangeRunner& runner_;
    CommandLine argv_;
    std::unique_ptr<ChildProcess> child_;
    bool remembered_ = false;
};

HostChangeRunner::HostChangeRunner(ProcessRunner& inner) : inner_(inner) {}

HostChangeRunner::~HostChangeRunner()
{
    // A runner destroyed without an explicit Undo still removes its changes and frees the lock.
    Undo();
}

void HostChangeRunner::ReportWaitsTo(DialogHost* dialogs)
{
    const std::lock_guard lock(mutex_);
    dialogs_ = dialogs;
}

std::string HostChangeRunner::Refusal() const
{
    return {};
}

std::string HostChangeRunner::SessionLost()
{
    return {};
}

void HostChangeRunner::NoteChangesTo(TraceSink* trace)
{
    const std::lock_guard lock(mutex_);
    trace_ = trace;
}

std::unique_ptr<ChildProcess> HostChangeRunner::Start(const CommandLine& argv)
{
    if (!IsHostChange(argv))
        return inner_.Start(argv);
    {
        const std::lock_guard lock(mutex_);
        // After UndoAndClose every host change gets nullptr, so no change can follow the final
        // undo.
        if (closed_) {
            LogFailure(kCategory, "refused after the run's end: %s", JoinCommandLine(argv).c_str());
            if (trace_ != nullptr)
                trace_->Note("host change refused: the run has ended");
            return nullptr;
        }
        if (trace_ != nullptr)
            trace_->Note("host change: " + JoinCommandLine(argv));
    }
    // The Change is returned at once; waiting for the lock happens in its Poll, not here.
    return std::make_unique<Change>(*this, argv);
}

bool HostChangeRunner::TakeHostLock()
{
    const std::lock_guard lock(mutex_);
    // The lock is taken once per run, so later changes find hostLock_ set and go on at once.
    if (hostLock_ != nullptr)
        return true;
    // Opens the mutex if another process created it. Ownership is not asked for here; the
    // zero-timeout wait below takes it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kHostLockName);
    if (mutex == nullptr) {
        LogFailure(kCategory, "CreateMutexW: error %lu", GetLastError());
        return false;
    }
    // An abandoned lock is one whose run died: the host is free again.
    const DWORD rc = WaitForSingleObject(mutex, 0);
    // Any other result, such as a timeout while another process holds the mutex, closes the handle
    // and reports a wait with placeholder fields, and the next Poll tries again.
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        CloseHandle(mutex);
        if (dialogs_ != nullptr) {
            const HostWait wait{"another run", "-", "-", "-", "-"};
            dialogs_->ReportHostWait(&wait);
        }
        return false;
    }
    // A null report clears an earlier wait notice once the lock is held.
    if (dialogs_ != nullptr)
        dialogs_->ReportHostWait(nullptr);
    hostLock_ = mutex;
    return true;
}

void HostChangeRunner::Remember(CommandLine undo)
{
    // Commands for which UndoOf gave nothing are dropped.
    if (undo.empty())
        return;
    const std::lock_guard lock(mutex_);
    undo_.push_back(std::move(undo));
}

bool HostChangeRunner::UndoLocked()
{
    bool ok = true;
    const bool any = !undo_.empty();
    while (!undo_.empty()) {
        // Taking from the back undoes the changes in reverse order of their success.
        const CommandLine undo = std::move(undo_.back());
        undo_.pop_back();
        const int exitCode = RunToEnd(inner_, undo);
        // A failed undo is logged and the remaining undos still run; the failed command is not
        // kept for another try.
        if (exitCode != 0) {
            LogFailure(kCategory, "%s: exit %d", JoinCommandLine(undo).c_str(), exitCode);
            ok = false;
        }
    }
    if (any && trace_ != nullptr)
        trace_->Note(ok ? "host changes undone" : "host changes not all undone");
    // The lock is released only after the undos, so a run waiting on it starts its changes after
    // these are removed.
    if (hostLock_ != nullptr) {
        ReleaseMutex(hostLock_);
        CloseHandle(hostLock_);
        hostLock_ = nullptr;
    }
    return ok;
}

bool HostChangeRunner::Undo()
{
    const std::lock_guard lock(mutex_);
    return UndoLocked();
}

bool HostChangeRunner::UndoAndClose()
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
    // ReleaseMutex fails on a thread that does not own it; the process
    // ends right after, and its end frees the lock.
    return UndoLocked();
}

} // namespace nicfw
