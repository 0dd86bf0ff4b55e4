/*
 * Runs one helper session, in which requests arrive as lines on standard input and each gets one
 * answer line on standard output. The constructor sets up signals, and Start checks the interface,
 * rights, source address and allow file before creating the journal. A failed start is kept in
 * problem_, and every later request except end is refused with it. The host lock is taken at the
 * first request that needs it, which also recovers dead sessions' journals. Adds are journaled
 * before they are made and removals after, so Finish or a later recovery can undo what the session
 * made, newest first.
 */
#include "netadmin/Session.h"

#include "netadmin/AllowedRanges.h"
#include "netadmin/Capabilities.h"
#include "netadmin/EntryUndo.h"
#include "netadmin/HostLock.h"
#include "netadmin/IpRunner.h"
#include "netadmin/Output.h"
#include "netadmin/Recovery.h"
#include "netadmin/RequestLine.h"
#include "netadmin/RunFolder.h"
#include "netadmin/SessionJournal.h"
#include "netadmin/SessionPolicy.h"
#include "netadmin/Words.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

namespace nicfw::netadmin {
namespace {

// While waiting for the host lock, input is watched for at most this many milliseconds between
// tries.
constexpr int kLockPollMs = 200;
// How many times Start reopens the run folder and tries to create the journal.
constexpr int kJournalTries = 3;
// 143, the status a shell reports for a process ended by SIGTERM.
constexpr int kExitTerminated = 128 + SIGTERM;
constexpr char kTooLong[] = "refused a request line is at most 128 bytes";
constexpr char kEndedWaiting[] = "refused the session ended before the host lock was free";

// How a session ends.
enum class Ending { End, EndOfInput, Terminated };
// What waiting for input brought.
enum class Input { Bytes, Nothing, EndOfInput, Terminated };

std::string UserName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // The name is used only when the lookup succeeds within the 4096-byte buffer and passes
    // ValidUserWord; otherwise the numeric uid stands in, such as "1000".
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
        && ValidUserWord(found->pw_name))
        return found->pw_name;
    return std::to_string(uid);
}

// Only route and neigh are adds; Make treats anything else as a neighbour removal.
std::optional<Change> AddOf(const Request& request, const SessionScope& scope)
{
    if (request.verb == Request::Verb::Route)
        return Change{Change::Kind::AddRoute, request.address, scope.source, {}};
    if (request.verb == Request::Verb::Neigh)
        return Change{Change::Kind::AddNeighbour, request.address, {}, request.mac};
    return std::nullopt;
}

// Drops the first word of the command line; the command must not be empty.
CommandLine WordsAfterIp(CommandLine command)
{
    command.erase(command.begin());
    return command;
}

class Session {
public:
    explicit Session(const Arguments& arguments);
    int Run();

private:
    void Start(const Arguments& arguments);
    LineReader::Item NextItem();
    Input ReadMore(int timeoutMs);
    // The exit status when the request ended the session.
    std::optional<int> Handle(const std::string& line);
    enum class Lock { Taken, Failed, Ended };
    Lock TakeHostLock(std::string* why, int* exitStatus);
    void Publish();
    void NoteCard(const Request& request);
    std::string Make(const Request& request);
    int Finish(Ending ending);

    // Non-empty after a failed start; Handle then refuses every request but end with it.
    std::string problem_; // why the session could not start
    SessionScope scope_;
    JournalHeader header_;
    Holder holder_;
    std::optional<IpRunner> ip_;
    // The folder outlives the journal and the lock, which use its descriptor.
    std::optional<RunFolder> folder_;
    std::optional<SessionJournal> journal_;
    std::unique_ptr<HostLock> lock_;
    LineReader reader_;
    std::deque<LineReader::Item> queued_;
    // Readable once SIGTERM is pending; invalid when signalfd failed, which Start reports.
    UniqueFd signals_;
};

Session::Session(const Arguments& arguments)
{
    // It outlives the program that started it long enough to undo: a
    // terminal's hangup or interrupt and a closed pipe do not end it.
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    // Blocking SIGTERM keeps it from ending the process. It is read from the signalfd instead, so
    // Finish can undo before exiting.
    sigprocmask(SIG_BLOCK, &terminate, nullptr);
    signals_.Reset(signalfd(-1, &terminate, SFD_CLOEXEC));
    Start(arguments);
}

void Session::Start(const Arguments& arguments)
{
    header_.user = UserName(getuid());
    header_.uid = getuid();
    header_.pid = static_cast<std::uint32_t>(getpid());
    header_.programPid = static_cast<std::uint32_t>(getppid());
    header_.since = SinceText(std::time(nullptr));
    // Every failure below returns through fail and leaves lock_ null; Handle reaches lock_ only
    // when problem_ is empty.
    const auto fail = [&](const std::string& why) {
        problem_ = why;
        Diagnose("cannot start: " + why);
    };
    if (!signals_)
        return fail(std::string("cannot watch for SIGTERM: ") + std::strerror(errno));
    if (!ValidInterfaceName(arguments.interfaceName))
        return fail("the interface name is not one that ip takes (1 to 15 letters, digits, \".\", \"-\" or \"_\")");
    scope_.interfaceName = arguments.interfaceName;
    header_.interfaceName = arguments.interfaceName;
    if (!HoldsHelperRights() || !PassNetAdminToIp())
        return fail("no right to change routes: nicfw-netadmin is not installed with "
                    "cap_chown,cap_dac_override,cap_net_admin+p, and not run by root");
    std::string why;
    const std::optional<NetFacts> facts = ReadNetFacts(&why);
    if (!facts)
        return fail(why);
    scope_.index = facts->IndexOf(scope_.interfaceName);
    header_.interfaceIndex = scope_.index;
    if (scope_.index == 0)
        return fail("no interface " + scope_.interfaceName);
    // With no source given, the first address of the interface without the secondary flag is
    // taken; with one, that exact address. The lambda reads scope_.source when find_if runs, so
    // the source is parsed before it.
    const auto held = [&](const NetFacts::Address& address) {
        return address.index == scope_.index && (arguments.source.empty() ? !address.secondary
                                                                          : address.address == scope_.source);
    };
    if (!arguments.source.empty()) {
        const std::optional<Ipv4Bytes> source = ParseAddressWord(arguments.source);
        if (!source)
            return fail("the source is not an IPv4 address in dotted decimal without leading zeros");
        scope_.source = *source;
    }
    const auto address = std::find_if(facts->addresses.begin(), facts->addresses.end(), held);
    if (address == facts->addresses.end())
        return fail(arguments.source.empty() ? scope_.interfaceName + " has no IPv4 address"
                                             : scope_.interfaceName + " does not hold " + arguments.source);
    // The found address becomes the source; when a source was given, it is the same value.
    scope_.source = address->address;
    const std::string ip = ResolveProgram("ip");
    if (ip.empty())
        return fail("ip (iproute2) is not installed");
    ip_.emplace(ip);
    // Problems in the allow file are diagnosed but do not stop the start.
    const AllowLines allowed = ReadAllowFile(kConfFolder, kConfName);
    for (const std::string& problem : allowed.problems)
        Diagnose(problem);
    scope_.allowed = allowed.prefixes;
    // A session that ends as this one starts may remove the empty folder
    // between its opening and the journal's creation: open it again.
    for (int attempt = 0; attempt < kJournalTries && !journal_; ++attempt) {
        journal_.reset();
        folder_ = RunFolder::Open(kRunBase, &why);
        if (!folder_)
            return fail(why);
        // On failure why holds the reason and the loop tries again, up to kJournalTries times in
        // all.
        journal_ = SessionJournal::Create(*folder_, header_, &why);
    }
    if (!journal_)
        return fail("the journal: " + why);
    lock_ = std::make_unique<HostLock>(*folder_);
}

LineReader::Item Session::NextItem()
{
    // Lines queued while waiting for the host lock come before any read later, so input order is
    // kept.
    if (!queued_.empty()) {
        LineReader::Item item = std::move(queued_.front());
        queued_.pop_front();
        return item;
    }
    return reader_.Next();
}

Input Session::ReadMore(int timeoutMs)
{
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_.Get(), POLLIN, 0}};
    // Without a signalfd only standard input is watched, and watched[1].revents stays 0.
    const int ready = poll(watched, signals_ ? 2 : 1, timeoutMs);
    if (ready <= 0)
        return Input::Nothing;
    // SIGTERM takes precedence over pending input.
    if (watched[1].revents & POLLIN)
        return Input::Terminated;
    if (watched[0].revents == 0)
        return Input::Nothing;
    char buffer[4096];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
        reader_.Feed({buffer, static_cast<std::size_t>(count)});
        return Input::Bytes;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return Input::Nothing;
    // Zero bytes, a hangup, or a read error other than EINTR or EAGAIN all end the input.
    return Input::EndOfInput;
}

int Session::Run()
{
    for (;;) {
        const LineReader::Item item = NextItem();
        if (item.kind == LineReader::Kind::None) {
            // No timeout: only input or SIGTERM wakes it.
            const Input input = ReadMore(-1);
            if (input == Input::EndOfInput)
                return Finish(Ending::EndOfInput);
            if (input == Input::Terminated)
                return Finish(Ending::Terminated);
            continue;
        }
        if (item.kind == LineReader::Kind::TooLong) {
            Answer(kTooLong);
            continue;
        }
        if (const std::optional<int> exitStatus = Handle(item.text))
            return *exitStatus;
    }
}

std::optional<int> Session::Handle(const std::string& line)
{
    std::string why;
    const std::optional<Request> request = ParseRequest(line, &why);
    if (!request) {
        Answer("refused " + why);
        return std::nullopt;
    }
    // End is handled before the start check, so even a session that could not start ends with its
    // usual answer.
    if (request->verb == Request::Verb::End)
        return Finish(Ending::End);
    if (!problem_.empty()) {
        Answer("refused " + problem_);
        return std::nullopt;
    }
    // The host lock is taken at the first request that passes parsing and the start check, and is
    // kept until Finish.
    if (!lock_->Held()) {
        int exitStatus = 0;
        switch (TakeHostLock(&why, &exitStatus)) {
        case Lock::Taken:
            break;
        case Lock::Failed:
            Answer("refused " + why);
            return std::nullopt;
        case Lock::Ended:
            return exitStatus;
        }
    }
    // Facts are read afresh for each request, after the lock is held.
    const std::optional<NetFacts> facts = ReadNetFacts(&why);
    if (!facts) {
        Answer("refused " + why);
        return std::nullopt;
    }
    // An index that now has another name, or none, means the interface was replaced, so the
    // request is refused rather than applied to it.
    if (facts->NameOf(scope_.index) != scope_.interfaceName) {
        Answer("refused " + scope_.interfaceName + " is no longer the interface of index "
               + std::to_string(scope_.index));
        return std::nullopt;
    }
    // Decide weighs the request against the host, the session's scope and what the journal says
    // this session made; Use is answered ok without running any command.
    const Decision decision = Decide(*request, *facts, scope_, journal_->Made());
    std::string failure;
    switch (decision.kind) {
    case Decision::Kind::Refuse:
        failure = decision.reason;
        break;
    case Decision::Kind::Use:
        break;
    case Decision::Kind::Make:
        failure = Make(*request);
        break;
    }
    if (!failure.empty()) {
        Answer("refused " + failure);
        return std::nullopt;
    }
    // The holder's card changes only for requests answered ok.
    NoteCard(*request);
    Answer("ok");
    return std::nullopt;
}

std::string Session::Make(const Request& request)
{
    if (const std::optional<Change> add = AddOf(request, scope_)) {
        // Journaled before it is made: a crash never leaves it unknown.
        if (!journal_->Record(*add))
            return "cannot write the journal " + journal_->Name() + ": " + std::strerror(errno);
        const CommandLine command = request.verb == Request::Verb::Route
            ? HostRouteCommand(request.address, scope_.source, scope_.interfaceName)
            : ArpEntryCommand(request.address, request.mac, scope_.interfaceName);
        // The runner's result is the refusal reason, empty on success, as Handle reads it.
        return ip_->Run(WordsAfterIp(command));
    }
    // Only DelNeigh reaches here, since AddOf gives nothing for it.
    const std::string failure = ip_->Run(WordsAfterIp(ArpRemovalCommand(request.address, scope_.interfaceName)));
    // Journaled after it is made: until then the entry is still there to undo.
    if (failure.empty() && !journal_->Record({Change::Kind::DeleteNeighbour, request.address, {}, {}}))
        Diagnose("cannot write the journal " + journal_->Name() + ": " + std::strerror(errno));
    return failure;
}

Session::Lock Session::TakeHostLock(std::string* why, int* exitStatus)
{
    std::optional<Holder> shown;
    for (;;) {
        switch (lock_->TryTake(why)) {
        case HostLock::Result::Taken:
            // The card starts with the user, the calling program's pid and the time; NoteCard adds
            // an address and a MAC later.
            holder_ = {header_.user, header_.programPid, std::nullopt, std::nullopt, SinceText(std::time(nullptr))};
            Publish();
            // Recovery runs only once the lock is held, and its lines go to standard error; its
            // result does not change the answer.
            RecoverDeadJournals(*folder_, journal_->Name(), *ip_, [](const std::string& line) { Diagnose(line); });
            return Lock::Taken;
        case HostLock::Result::Failed:
            return Lock::Failed;
        case HostLock::Result::Busy:
            break;
        }
        // A holder line is answered only when it differs from the one last shown, so a waiting
        // client sees each new holder once.
        if (std::optional<Holder> holder = lock_->ReadHolder(); holder && holder != shown) {
            Answer(WaitLine(*holder));
            shown = holder;
        }
        const Input input = ReadMore(kLockPollMs);
        // End of input or SIGTERM while waiting ends the session at once through Finish.
        if (input == Input::EndOfInput || input == Input::Terminated) {
            *exitStatus = Finish(input == Input::EndOfInput ? Ending::EndOfInput : Ending::Terminated);
            return Lock::Ended;
        }
        // Lines that came meanwhile wait their turn, unless one ends the session.
        for (LineReader::Item item = reader_.Next(); item.kind != LineReader::Kind::None; item = reader_.Next())
            queued_.push_back(std::move(item));
        const auto isEnd = [](const LineReader::Item& item) {
            const std::optional<Request> request = item.kind == LineReader::Kind::Line
                ? ParseRequest(item.text, nullptr)
                : std::nullopt;
            return request && request->verb == Request::Verb::End;
        };
        const auto end = std::find_if(queued_.begin(), queued_.end(), isEnd);
        if (end == queued_.end())
            continue;
        Answer(kEndedWaiting);
        for (auto item = queued_.begin(); item != end; ++item) {
            std::string refusal;
            if (item->kind == LineReader::Kind::TooLong)
                Answer(kTooLong);
            else if (!ParseRequest(item->text, &refusal))
                Answer("refused " + refusal);
            else
                Answer(kEndedWaiting);
        }
        queued_.clear();
        *exitStatus = Finish(Ending::End);
        return Lock::Ended;
    }
}

void Session::Publish()
{
    std::string why;
    if (!lock_->Publish(holder_, &why))
        Diagnose(why);
}

// The holder's card, for those who wait: its first address other than the
// restart address, and the MAC of a neigh for it.
void Session::NoteCard(const Request& request)
{
    // Removals and the restart address never set the card.
    if (request.verb == Request::Verb::DelNeigh || request.address == kRestartAddress)
        return;
    const Holder before = holder_;
    // The address is set once, from the first request that qualifies, and never replaced.
    if (!holder_.address)
        holder_.address = request.address;
    if (request.verb == Request::Verb::Neigh && holder_.address == request.address)
        holder_.mac = request.mac;
    // The card is published again only when something changed.
    if (holder_ != before)
        Publish();
}

int Session::Finish(Ending ending)
{
    std::string failure;
    if (journal_) {
        std::string why;
        const std::optional<NetFacts> facts = ReadNetFacts(&why);
        const std::vector<MadeEntries::Entry> made = journal_->Made().Entries();
        // A failure to read facts counts only when there are entries to undo.
        if (!facts && !made.empty())
            failure = why;
        // Newest first; the loop does not run when the facts could not be read.
        for (auto entry = made.rbegin(); facts && entry != made.rend(); ++entry) {
            const std::string text = EntryText(*entry, scope_.interfaceName);
            switch (Holds(*facts, scope_.index, *entry)) {
            case Holding::Exactly:
                if (const std::string undo = ip_->Run(UndoCommand(*facts, scope_.index, scope_.interfaceName, *entry));
                    !undo.empty()) {
                    Diagnose("could not undo " + text + ": " + undo);
                    if (failure.empty())
                        failure = undo;
                } else {
                    // Each undo is journaled as it succeeds, so if a later undo fails, the journal
                    // kept for recovery holds only what is still made. The record's result is
                    // ignored.
                    journal_->Record({entry->route ? Change::Kind::DeleteRoute : Change::Kind::DeleteNeighbour,
                                      entry->address, {}, {}});
                }
                break;
            case Holding::Other:
                Diagnose("left alone " + text + ": the host holds another entry there now");
                break;
            case Holding::Nothing:
                break;
            }
        }
        // The journal is removed only when everything was undone; otherwise it stays for recovery.
        if (failure.empty())
            journal_->Remove();
        journal_.reset(); // and with it the journal's lock
    }
    if (lock_)
        lock_->Release();
    // Does nothing while other files remain in the folder.
    if (folder_)
        folder_->RemoveIfEmpty();
    // Only an end request gets an answer line; the other endings exit without one.
    if (ending == Ending::End)
        Answer(failure.empty() ? "ok" : "refused " + failure + "; the journal stays for nicfw-netadmin recover");
    // 1 when anything could not be undone; otherwise 143 after SIGTERM and 0 for the other
    // endings.
    if (!failure.empty())
        return 1;
    return ending == Ending::Terminated ? kExitTerminated : 0;
}

} // namespace

int RunSession(const Arguments& arguments)
{
    Session session(arguments);
    return session.Run();
}

} // namespace nicfw::netadmin
