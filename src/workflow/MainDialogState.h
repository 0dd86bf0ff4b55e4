#pragma once

#include "config/FirmwareDescription.h"
#include "config/Startup.h"
#include "protocol/CardParameters.h"
#include "protocol/CardSettings.h"
#include "protocol/CardTable.h"
#include "protocol/Discovery.h"

#include <cstdint>
#include <string_view>
#include <string>

namespace nicfw {

// Everything the main window owns for the whole run, in one plain record so
// that the GUI's MainDialog and the command-line twin hold the same state.
struct MainDialogState {
    CardTable cardTable;
    char hostAddress[20];
    char selectedAddress[20];
    CardParameters savedSettings;
    FirmwareDescription description;
    std::int32_t pingDone;
    std::int32_t lastPingTime;
    ReplyStore replies;
    // The interface the user picked (empty: none). Discovery goes out of it
    // and the host address is its address.
    char networkInterface[16];
    // What the last discovery left out and the faces report.
    DiscoveryNotes discoveryNotes;
    // The settings read's replies as received, and the backup made of them.
    ReplyDatagrams settingsReplies;
    std::string settingsBackup;
};

// What the main window sets up when it opens, after its first discovery: the
// host's own address (that of `networkInterface` when one was picked), an
// empty savedSettings and a ping due. On a failed host lookup nothing is set
// and the result is 0; the window works all the same.
int InitializeDownloadState(MainDialogState& state);

// Takes the network interface that --interface or NICFW_INTERFACE named
// (`name`; empty: none, and the routes decide) into `state`. 1 when the tool
// may go on; 0 after a message box (the start-up's caption) has said why the
// interface cannot be used.
int PrepareNetworkInterface(StartupReporter& reporter, std::string_view name, MainDialogState& state);

} // namespace nicfw
