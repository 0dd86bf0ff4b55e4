#pragma once

#include "config/FirmwareDescription.h"
#include "protocol/CardParameters.h"
#include "protocol/CardTable.h"

#include <cstdint>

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
};

// What the main window sets up when it opens, after its first discovery: the
// host's own address, an empty savedSettings and a ping due. On a failed host
// lookup nothing is set and the result is 0; the window works all the same.
int InitializeDownloadState(MainDialogState& state);

} // namespace nicfw
