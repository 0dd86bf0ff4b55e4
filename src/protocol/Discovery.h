#pragma once

#include "config/FirmwareDescription.h"
#include "platform/HostNetworks.h"
#include "platform/Services.h"
#include "protocol/CardTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nicfw {

// What a discovery left out beside the rows, for the faces to report.
struct DiscoveryNotes {
    // Addresses that cards with different MAC addresses claimed: none of
    // them is listed, since a download would pin the address to one of them.
    std::vector<std::string> conflictingAddresses;
    // How many cards answer as each of them, in the same order.
    std::vector<int> conflictingCounts;
    // The reply (its index in the store) of every card that passed the
    // checks, whatever its hardware type, in arrival order: the only replies
    // that a view beyond the list (the fleet check) may show.
    std::vector<int> cardReplies;
    // The query could not be sent because another program holds the reply
    // port: no card was asked, which is not "no card answered".
    bool portInUse = false;
    // The query went out: without it, no answer says nothing about the cards.
    bool querySent = false;
};

// Broadcasts one query, collects the replies of about a second, and rewrites
// rows 0..count-1 of `table`. Returns count (0 on any socket failure).
// With `interfaceName` (not empty) the query goes out of that interface and
// only replies that come in through it are read; otherwise the routes decide.
// Only plausible cards are listed (see FillCardTable); `host` is read from
// the kernel just before the broadcast.
std::int16_t DiscoverCards(Services& services, const FirmwareDescription& description, ReplyStore& replies,
                           CardTable& table, const char* interfaceName = nullptr, DiscoveryNotes* notes = nullptr);
std::int16_t DiscoverCards(Services& services, const HostNetworks& host, const FirmwareDescription& description,
                           ReplyStore& replies, CardTable& table, const char* interfaceName = nullptr,
                           DiscoveryNotes* notes = nullptr);

// Turns the first `replyCount` replies of the store into table rows. A card
// answers from its own address, so a reply is left out when it came from
// another address than the one it gives, or gives an address that this host
// or its routes use (`host`); an address that cards with different MAC
// addresses claim, whatever their hardware types, is left out altogether and
// noted. Only cards of a type that `description` lists get a row.
int FillCardTable(const FirmwareDescription& description, const HostNetworks& host, const ReplyStore& replies,
                  int replyCount, CardTable& table, DiscoveryNotes* notes = nullptr);

// One reply (after "hbm") into one row, no filtering. Always 1.
int MakeCardEntry(CardEntry& entry, const std::uint8_t* items, int length);

} // namespace nicfw
