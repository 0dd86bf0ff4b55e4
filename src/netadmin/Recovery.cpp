/*
 * Recovers the changes of sessions that died. Each journal in the run folder other than the
 * caller's is opened without following links, then checked to be a regular root-owned file. It is
 * locked without waiting, read, parsed and matched against the interface it names. UndoJournal
 * replays it into the entries it left made and undoes them newest first; the journal is deleted
 * only when every undo succeeded. Host facts are read afresh for each journal.
 */
#include "netadmin/Recovery.h"

#include "netadmin/Capabilities.h"
#include "netadmin/EntryUndo.h"
#include "netadmin/JournalText.h"
#include "netadmin/NetFacts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nicfw::netadmin {
namespace {

// Cap on a journal's size; ReadAll refuses anything larger.
constexpr std::size_t kMaxJournal = 1024 * 1024;

// The dead session's entries, undone.
bool UndoJournal(const Journal& journal, const NetFacts& facts, const IpRunner& ip,
                 const std::function<void(const std::string&)>& say)
{
    const JournalHeader& header = journal.header;
    MadeEntries made;
    // Replaying every change in order leaves each entry in its last state, so an add that was
    // later deleted is not undone again.
    for (const Change& change : journal.changes)
        made.Apply(change);
    const std::string of = " of session " + std::to_string(header.pid) + " (" + header.user + ")";
    bool undone = true;
    // Newest first, the reverse of the order in which the entries were made.
    for (auto entry = made.Entries().rbegin(); entry != made.Entries().rend(); ++entry) {
        const std::string text = EntryText(*entry, header.interfaceName) + of;
        switch (Holds(facts, header.interfaceIndex, *entry)) {
        case Holding::Exactly: {
            const std::string failure = ip.Run(UndoCommand(facts, header.interfaceIndex, header.interfaceName, *entry));
            if (failure.empty()) {
                say("undone " + text);
            } else {
                say("could not undo " + text + ": " + failure);
                undone = false;
            }
            break;
        }
        case Holding::Other:
            say("left alone " + text + ": the host holds another entry there now");
            break;
        case Holding::Nothing:
            say("already gone " + text);
            break;
        }
    }
    return undone;
}

} // namespace

bool RecoverDeadJournals(const RunFolder& folder, const std::string& own, const IpRunner& ip,
                         const std::function<void(const std::string&)>& say)
{
    bool all = true;
    for (const std::string& name : folder.JournalNames()) {
        if (name == own)
            continue;
        const std::string label = folder.Path() + "/" + name;
        const auto leftAlone = [&](const std::string& why) { say("left alone " + label + ": " + why); };
        UniqueFd file;
        {
            const FileRights rights;
            // O_NONBLOCK keeps the open from hanging on a FIFO placed under a journal's name,
            // which the file-type check below then rejects. O_NOFOLLOW makes a symbolic link fail
            // with ELOOP.
            file.Reset(openat(folder.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        }
        if (!file) {
            leftAlone(errno == ELOOP ? "a symbolic link, never followed" : std::string("cannot open: ") + std::strerror(errno));
            continue;
        }
        struct stat info {};
        if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            leftAlone("not a regular file");
            continue;
        }
        if (info.st_uid != 0) {
            leftAlone("not root's");
            continue;
        }
        // A live session keeps its journal locked, so a failed non-blocking lock skips the journal
        // without any line.
        if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a live session's
        const std::optional<std::string> text = ReadAll(file.Get(), kMaxJournal);
        if (!text) {
            leftAlone("unreadable or larger than 1 MiB");
            continue;
        }
        std::string why;
        const std::optional<Journal> journal = ParseJournal(*text, &why);
        if (!journal) {
            leftAlone(why);
            continue;
        }
        const JournalHeader& header = journal->header;
        const std::optional<NetFacts> facts = ReadNetFacts(&why);
        if (!facts) {
            say("could not recover " + label + ": " + why);
            all = false;
            continue;
        }
        // An index that now has another name, or none, may belong to another interface, so that
        // journal's entries are not touched.
        const std::string now = facts->NameOf(header.interfaceIndex);
        if (now != header.interfaceName) {
            leftAlone("it names " + header.interfaceName + " (index " + std::to_string(header.interfaceIndex)
                      + "), and that index is " + (now.empty() ? "gone" : now) + " now");
            continue;
        }
        // A journal with a failed undo stays on disk for a later run and makes the result false.
        if (!UndoJournal(*journal, *facts, ip, say)) {
            all = false;
            continue;
        }
        const FileRights rights;
        unlinkat(folder.Fd(), name.c_str(), 0);
    }
    return all;
}

} // namespace nicfw::netadmin
