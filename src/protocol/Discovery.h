#pragma once

#include "config/FirmwareDescription.h"
#include "platform/Services.h"
#include "protocol/CardTable.h"

#include <cstdint>

namespace nicfw {

// Broadcasts one query, collects the replies of about a second, and rewrites
// rows 0..count-1 of `table`. Returns count (0 on any socket failure).
// With `interfaceName` (not empty) the query goes out of that interface and
// only replies that come in through it are read; otherwise the routes decide.
std::int16_t DiscoverCards(Services& services, const FirmwareDescription& description,
                           ReplyStore& replies, CardTable& table, const char* interfaceName = nullptr);

// Turns the first `replyCount` replies of the store into table rows.
int FillCardTable(const FirmwareDescription& description, const ReplyStore& replies, int replyCount,
                  CardTable& table);

// One reply (after "hbm") into one row, no filtering. Always 1.
int MakeCardEntry(CardEntry& entry, const std::uint8_t* items, int length);

} // namespace nicfw
