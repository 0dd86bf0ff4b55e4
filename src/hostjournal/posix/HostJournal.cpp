/*
 * Runs non-ip commands through the inner runner and turns each supported ip route or neighbour
 * change into a request line to a HelperSession. The session starts with the first change and is
 * bound to that change's interface. Start returns a Request child whose Poll asks the runner for
 * the answer, so requests complete in the caller's polling loop. The first refusal is kept in
 * refusal_ until Undo clears it. Undo ends the session, which has the helper undo the run's
 * changes; UndoAndClose only asks the helper to end and makes Start refuse every later change. All
 * state is guarded by mutex_.
 */
#include "hostjournal/HostJournal.h"

#include "platform/Log.h"

namespace nicfw {
namespace {

constexpr char kCategory[] = "hostjournal";
// The helper's undo after a signal: a handful of ip runs.
constexpr int kCloseLimitMs = 10'000;

// A child whose status is known at its start.
class EndedChild final : public ChildProcess {
public:
    // Stands for a refused change: it has already ended with the given code, and the reason is its
    // error output.
    EndedChild(int exitCode, std::string errorOutput) : exitCode_(exitCode), errorOutput_(std::move(errorOutput)) {}
    ProcessStatus Poll() override { return {ProcessStatus::Ended, exitCode_}; }
    std::string ErrorOutput() override { return errorOutput_; }

private:
    int exitCode_;
    std::string errorOutput_;
};

std::string HolderText(const HostWait& wait)
{
    std::string text = wait.user + " (pid " + wait.pid;
    if (wait.address != "-")
        text += ", card " + wait.address + (wait.mac != "-" ? " " + wait.mac : "");
    return text + ", since " + wait.since + ")";
}

} // namespace

// One request to the helper, running until its answer arrives.
class HostChangeRunner::Request final : public ChildProcess {
public:
    Request(HostChangeRunner& runner, std::uint64_t id) : runner_(runner), id_(id) {}
    ProcessStatus Poll() override
    {
        // The answer is cached, so once it is known, later polls neither lock the runner nor read
        // the session again.
        if (!answer_)
            answer_ = runner_.Poll(id_);
        if (!answer_)
            return {ProcessStatus::Running, 0};
        return {ProcessStatus::Ended, answer_->ok ? 0 : 1};
    }
    std::string ErrorOutput() override { return answer_ ? answer_->reason : std::string(); }

private:
    HostChangeRunner& runner_;
    std::uint64_t id_;
    std::optional<HelperAnswer> answer_;
};

HostChangeRunner::HostChangeRunner(ProcessRunner& inner) : inner_(inner) {}

// A run that is never undone explicitly is undone when the runner is destroyed.
HostChangeRunner::~HostChangeRunner()
{
    Undo();
}

void HostChangeRunner::UseHelper(std::string helperPath)
{
    const std::lock_guard lock(mutex_);
    helperPath_ = std::move(helperPath);
}

void HostChangeRunner::ReportWaitsTo(DialogHost* dialogs)
{
    const std::lock_guard lock(mutex_);
    dialogs_ = dialogs;
}

void HostChangeRunner::NoteChangesTo(TraceSink* trace)
{
    const std::lock_guard lock(mutex_);
    trace_ = trace;
}

std::string HostChangeRunner::Refusal() const
{
    const std::lock_guard lock(mutex_);
    return refusal_;
}

// Called with mutex_ held. Only the first refusal is kept, because later ones follow from it.
std::unique_ptr<ChildProcess> HostChangeRunner::Refuse(const std::string& reason)
{
    LogFailure(kCategory, "route helper: refused: %s", reason.c_str());
    if (trace_ != nullptr)
        trace_->Note("host change refused: " + reason);
    if (refusal_.empty())
        refusal_ = reason;
    return std::make_unique<EndedChild>(1, reason);
}

std::unique_ptr<ChildProcess> HostChangeRunner::Start(const CommandLine& argv)
{
    // Only commands whose first word is "ip" are changes; everything else passes through
    // unchanged.
    if (argv.empty() || argv.front() != "ip")
        return inner_.Start(argv);
    std::string why;
    const std::optional<HostChange> change = ParseHostChange(CommandLine(argv.begin() + 1, argv.end()), &why);
    const std::string line = change ? HelperRequestLine(*change) : std::string();
    // An unparsable or unsupported change gives nullptr and is only logged, without being recorded
    // as a refusal.
    if (line.empty()) {
        LogFailure(kCategory, "not run: %s: %s", JoinCommandLine(argv).c_str(),
                   change ? "the route helper makes no such change" : why.c_str());
        return nullptr;
    }
    const std::lock_guard lock(mutex_);
    // After UndoAndClose no change is made, and nothing is logged.
    if (closed_)
        return nullptr;
    if (!session_) {
        if (helperPath_.empty())
            return Refuse("no route helper (nicfw-netadmin) was found");
        std::optional<Ipv4Bytes> source;
        // Only a route replace brings a source; the session keeps it for every later change.
        if (change->kind == HostChange::Kind::RouteReplace)
            source = change->source;
        session_ = HelperSession::Start(helperPath_, change->interfaceName, source, &why);
        if (!session_)
            return Refuse(why);
    }
    // One session serves one interface; a change on any other interface is refused.
    if (session_->InterfaceName() != change->interfaceName)
        return Refuse("a change on " + change->interfaceName + " in a run on " + session_->InterfaceName());
    const std::uint64_t id = session_->Send(line);
    if (id == 0)
        return Refuse("the route helper is no longer there");
    if (trace_ != nullptr)
        trace_->Note("host change: " + JoinCommandLine(argv));
    return std::make_unique<Request>(*this, id);
}

std::optional<HelperAnswer> HostChangeRunner::Poll(std::uint64_t id)
{
    const std::lock_guard lock(mutex_);
    if (!session_)
        return HelperAnswer{false, "the run's changes were undone before the route helper answered"};
    // Notes that the helper is waiting for another run and shows the holder to the dialogs, if any
    // are set.
    const auto onWait = [this](const HostWait& wait) {
        LogDebug(kCategory, "waiting for the run of %s", HolderText(wait).c_str());
        waiting_ = true;
        if (dialogs_ != nullptr)
            dialogs_->ReportHostWait(&wait);
    };
    // Waits 0 ms, so Poll never blocks the caller's loop.
    std::optional<HelperAnswer> answer = session_->Answer(id, 0, onWait);
    // Giving up is only possible after the helper has reported a wait and the user has cancelled
    // it.
    if (!answer && waiting_ && dialogs_ != nullptr && dialogs_->HostWaitCancelled()) {
        // The helper, still waiting for the host, ends with nothing made.
        std::string ignored;
        session_->End(&ignored);
        // With the session gone, any other pending Request gets the "undone before" answer on its
        // next poll.
        session_.reset();
        answer = HelperAnswer{false, "given up while another run held this host's routes to the cards"};
    }
    if (answer) {
        // Any answer ends the wait, so the wait report is cleared.
        if (waiting_ && dialogs_ != nullptr)
            dialogs_->ReportHostWait(nullptr);
        waiting_ = false;
        if (!answer->ok) {
            LogFailure(kCategory, "route helper: refused: %s", answer->reason.c_str());
            if (trace_ != nullptr)
                trace_->Note("host change refused: " + answer->reason);
            // The first refusal is what ended the run; later ones follow from it.
            if (refusal_.empty())
                refusal_ = answer->reason;
        }
    }
    return answer;
}

std::string HostChangeRunner::SessionLost()
{
    const std::lock_guard lock(mutex_);
    // "" while there is no session or it is still open; the check also files answers that have
    // arrived.
    if (!session_ || session_->Alive())
        return {};
    return "the route helper ended in the middle of the run, and with it this run's hold on the host's routes "
           "(the next run, or nicfw-cli recover, undoes what it made)";
}

bool HostChangeRunner::Undo()
{
    const std::lock_guard lock(mutex_);
    // Clearing the refusal lets the next run start afresh.
    refusal_.clear();
    if (waiting_ && dialogs_ != nullptr)
        dialogs_->ReportHostWait(nullptr);
    waiting_ = false;
    if (!session_)
        return true;
    std::string why;
    // Blocks until the helper has answered "end" and exited, or until End's time limits and
    // SIGTERM have run out.
    const bool undone = session_->End(&why);
    session_.reset();
    if (trace_ != nullptr)
        trace_->Note(undone ? "host changes undone" : "host changes not all undone: " + why);
    return undone;
}

bool HostChangeRunner::UndoAndClose()
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
    // The session is neither reset nor reaped here; a later Undo, or the destructor, reaps it
    // through End, which then trusts the exit status alone.
    return !session_ || session_->EndFromAnotherThread(kCloseLimitMs);
}

} // namespace nicfw
