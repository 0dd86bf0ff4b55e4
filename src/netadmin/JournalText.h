#pragma once

#include "netadmin/MadeEntries.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw::netadmin {

// A session's journal, a versioned text of whole lines:
//   nicfw-netadmin-journal 1
//   session USER UID PID PROGRAM-PID INTERFACE INDEX SINCE
//   add route ADDRESS SOURCE        before the route is made
//   add neigh ADDRESS MAC           before the entry is made or replaced
//   del route ADDRESS               after the route is deleted
//   del neigh ADDRESS               after the entry is deleted
// USER is a login name or the uid's number, SINCE is UTC
// (YYYY-MM-DDTHH:MM:SSZ).
struct JournalHeader {
    std::string user;
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    std::uint32_t programPid = 0;
    std::string interfaceName;
    std::uint32_t interfaceIndex = 0;
    std::string since;
    bool operator==(const JournalHeader&) const = default;
};

struct Journal {
    JournalHeader header;
    std::vector<Change> changes;
};

// The first two lines.
std::string JournalHeaderText(const JournalHeader& header);
// One line of a change, with its newline.
std::string ChangeLine(const Change& change);
// The whole lines of a journal; a last line without its newline (a write cut
// short) is ignored. nullopt with the reason for anything else that is not
// exactly this format and version.
std::optional<Journal> ParseJournal(std::string_view text, std::string* why);

// The holder of the host lock, as waiting sessions show it:
//   nicfw-netadmin-holder 1
//   USER PROGRAM-PID ADDRESS MAC SINCE
// ADDRESS and MAC are "-" until the holder's card is known.
struct Holder {
    std::string user;
    std::uint32_t programPid = 0;
    std::optional<Ipv4Bytes> address;
    std::optional<MacBytes> mac;
    std::string since;
    bool operator==(const Holder&) const = default;
};

std::string HolderText(const Holder& holder);
std::optional<Holder> ParseHolder(std::string_view text, std::string* why);
// "wait USER PID ADDRESS MAC SINCE", without the newline.
std::string WaitLine(const Holder& holder);

// A login name as it may stand in these files: 1 to 32 letters, digits,
// ".", "_" or "-", not starting with "-".
bool ValidUserWord(std::string_view word);
// YYYY-MM-DDTHH:MM:SSZ.
bool ValidSince(std::string_view word);
std::string SinceText(std::time_t when);

} // namespace nicfw::netadmin
