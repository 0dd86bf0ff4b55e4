// Journal and holder files as recovery and waiting sessions read them (a
// file of root's, but written by a session that may have died in the
// middle). What is taken writes back to the same text, a last line cut
// short aside; the entries it leaves to undo are each named once.
#include "FuzzChecks.h"
#include "netadmin/JournalText.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace nicfw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const std::optional<netadmin::Journal> journal = netadmin::ParseJournal(text, &why)) {
        std::string again = netadmin::JournalHeaderText(journal->header);
        netadmin::MadeEntries made;
        for (const netadmin::Change& change : journal->changes) {
            again += netadmin::ChangeLine(change);
            made.Apply(change);
        }
        const std::size_t whole = text.rfind('\n') + 1;
        fuzz::Require(again == text.substr(0, whole));
        for (const netadmin::MadeEntries::Entry& entry : made.Entries()) {
            fuzz::Require(entry.route ? made.Route(entry.address) == &entry : made.Neighbour(entry.address) == &entry);
            fuzz::Require(!(entry.route ? entry.sources.empty() : entry.macs.empty()));
        }
    } else {
        fuzz::Require(!why.empty());
    }
    if (const std::optional<netadmin::Holder> holder = netadmin::ParseHolder(text, nullptr)) {
        fuzz::Require(netadmin::HolderText(*holder) == text);
        const std::string wait = netadmin::WaitLine(*holder);
        fuzz::Require(wait.find('\n') == std::string::npos && wait.rfind("wait ", 0) == 0);
    }
    return 0;
}
