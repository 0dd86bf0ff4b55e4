#pragma once

#include "netadmin/AllowedRanges.h"
#include "netadmin/MadeEntries.h"
#include "netadmin/NetFacts.h"
#include "netadmin/RequestLine.h"

#include <string>
#include <vector>

namespace nicfw::netadmin {

// What a session was started for.
struct SessionScope {
    unsigned index = 0;        // the interface, matched by index
    std::string interfaceName; // what ip is told
    Ipv4Bytes source{};        // of every route
    std::vector<Prefix> allowed; // the administrator's allow lines
};

// The address every card answers at after its restart; allowed whatever
// the ranges say.
inline constexpr Ipv4Bytes kRestartAddress{11, 22, 33, 44};

struct Decision {
    enum class Kind {
        Refuse, // `reason` names the rule
        Use,    // the host already does what is asked: answer ok, change nothing
        Make,   // run the change
    };
    Kind kind = Kind::Refuse;
    std::string reason;
};

// Checks one route, neigh or del-neigh request against the host's tables
// and what the session made. A member of the group may only reach a card:
// never an address of the host, of a subnet's ends or of a gateway, only
// inside the allowed ranges, never past a more specific route through
// another interface, and nothing that someone else made is replaced or
// deleted.
Decision Decide(const Request& request, const NetFacts& facts, const SessionScope& scope, const MadeEntries& made);

// The rules on the address alone; "" when it passes.
std::string CheckAddress(const Ipv4Bytes& address, const NetFacts& facts, const SessionScope& scope);

} // namespace nicfw::netadmin
