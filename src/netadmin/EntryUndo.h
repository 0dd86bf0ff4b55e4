#pragma once

#include "netadmin/MadeEntries.h"
#include "netadmin/NetFacts.h"

#include <string>

namespace nicfw::netadmin {

// Whether the host still holds an entry exactly as a session made it. Only
// then is it the session's to delete; anything else there is someone
// else's now and left alone.
enum class Holding { Exactly, Other, Nothing };

// The main table's on-link route to ADDRESS/32 with metric 0, through
// `index`, from one of `sources`.
Holding HoldsRoute(const NetFacts& facts, unsigned index, const MadeEntries::Entry& entry);
// The PERMANENT entry of the address on `index` with one of the MACs.
Holding HoldsNeighbour(const NetFacts& facts, unsigned index, const MadeEntries::Entry& entry);
Holding Holds(const NetFacts& facts, unsigned index, const MadeEntries::Entry& entry);

// The words after "ip" that delete the entry as the host holds it:
// "route del A/32 dev IF src S" or "neigh del A dev IF".
CommandLine UndoCommand(const NetFacts& facts, unsigned index, const std::string& interfaceName,
                        const MadeEntries::Entry& entry);

// "route 10.77.1.20/32 dev br0" or "neigh 10.77.1.20 dev br0", for lines.
std::string EntryText(const MadeEntries::Entry& entry, const std::string& interfaceName);

} // namespace nicfw::netadmin
