#pragma once

#include "hostnet/CardQueries.h"
#include "hostnet/InterfaceLookup.h"
#include "platform/DialogHost.h"
#include "platform/ProcessRunner.h"
#include "platform/Services.h"
#include "protocol/CardParameters.h"
#include "protocol/CardTable.h"

#include <cstdint>

namespace nicfw {

// What the host route set-up and the restart search reach outside the process.
struct HostNet {
    Services& services;
    DialogHost& dialogs;
    ProcessRunner& processes;
    InterfaceLookup& interfaces;
    CardQueries& queries;
};

// Makes the `selected` card (nullptr: no selection) reachable: a host route
// and a static ARP entry for its address, a ping at most once in 120 seconds
// (`pingDone`, `lastPingTime`), and, unless it already is at 11.22.33.44, a
// route and ARP entry that bind 11.22.33.44 to its MAC address. 1 when the
// card can be downloaded to; 0 without a selection, when a route or
// neighbour command fails (logged, before any query) or nothing usable
// answers; 2 when something already answers at 11.22.33.44.
int PrepareCardRoute(HostNet& net, const CardEntry* selected, const char* hostAddress, std::int32_t& pingDone,
                     std::int32_t& lastPingTime);

// Puts the static ARP entry 11.22.33.44 -> `macText` (the card's MAC address)
// in place again, the same command as PrepareCardRoute's: whatever removed or
// replaced it since, what goes to 11.22.33.44 next reaches the card. 1 when
// the entry is set, else 0 (logged).
int PinTemporaryAddress(HostNet& net, const char* hostAddress, const char* macText);

// Removes the static ARP entry of 11.22.33.44.
void DeleteTemporaryArpEntry(HostNet& net, const char* hostAddress);

// How long the restarted card is looked for before the user is asked, and
// each further period of looking for it.
inline constexpr int kRestartProbeSeconds = 30;

// Queries 11.22.33.44 every 3 seconds for 30 seconds into `record` (cleared
// by the caller). 1 when the card with the MAC address of `savedSettings`
// answered; another card's answer removes the temporary ARP entry.
int ProbeRestartedCard(HostNet& net, const char* hostAddress, const CardParameters& savedSettings,
                       CardParameters& record);

// Asks the user to power-cycle the printer (dialogs 144, 147), then polls
// `address` in 30-second periods under dialog 143, asking after each
// (dialog 148) whether to wait more. 1 when the card with the MAC address of
// `savedSettings` answered (main window enabled); 0 when the user gave up or
// dialog 143 cannot be created.
int WaitForRestartedCard(HostNet& net, const char* hostAddress, const CardParameters& savedSettings,
                         const char* address, CardParameters& record);

} // namespace nicfw
