#include "workflow/MainDialogState.h"

#include "platform/HostAddress.h"

#include <cstring>

namespace nicfw {

int InitializeDownloadState(MainDialogState& state)
{
    char address[kHostAddressSize] = {};
    if (!LookUpHostAddress(address, sizeof address))
        return 0;
    std::memcpy(state.hostAddress, address, sizeof state.hostAddress);
    ClearCardParameters(state.savedSettings);
    state.pingDone = 0;
    return 1;
}

} // namespace nicfw
