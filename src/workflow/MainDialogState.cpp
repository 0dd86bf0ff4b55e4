/*
 * Sets up the main window's download state and takes a named network interface into it.
 * PrepareNetworkInterface checks the name and stores it in networkInterface.
 * InitializeDownloadState then takes the host address from that interface when one is stored, else
 * from a general host lookup.
 */
#include "workflow/MainDialogState.h"

#include "netif/NetworkInterface.h"
#include "platform/FixedText.h"
#include "platform/HostAddress.h"

#include <cstdio>
#include <cstring>

namespace nicfw {

int InitializeDownloadState(MainDialogState& state)
{
    char address[kHostAddressSize] = {};
    // The address must fit with its terminator: an address of sizeof address characters or more is
    // refused, like an interface problem.
    if (state.networkInterface[0] != '\0') {
        const ChosenInterface chosen = ChooseInterface(FieldText(state.networkInterface));
        if (chosen.problem != InterfaceProblem::None || chosen.address.size() >= sizeof address)
            return 0;
        std::snprintf(address, sizeof address, "%s", chosen.address.c_str());
    } else if (!LookUpHostAddress(address, sizeof address)) {
        return 0;
    }
    // State is written only after the address was found, so a failure leaves hostAddress,
    // savedSettings and pingDone as they were.
    std::memcpy(state.hostAddress, address, sizeof state.hostAddress);
    ClearCardParameters(state.savedSettings);
    state.pingDone = 0;
    return 1;
}

int PrepareNetworkInterface(StartupReporter& reporter, std::string_view name, MainDialogState& state)
{
    // With no name, networkInterface is left as it is and the tool goes on.
    if (name.empty())
        return 1;
    const ChosenInterface chosen = ChooseInterface(name);
    if (chosen.problem != InterfaceProblem::None) {
        reporter.ShowMessageBox(kStartupCaption, InterfaceRefusalText(chosen));
        return 0;
    }
    // A usable name is shorter than the field: IsInterfaceName saw to that.
    std::snprintf(state.networkInterface, sizeof state.networkInterface, "%s", chosen.name.c_str());
    return 1;
}

} // namespace nicfw
