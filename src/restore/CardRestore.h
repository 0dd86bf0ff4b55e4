#pragma once

#include "backup/SettingsBackup.h"
#include "hostnet/CardRoutes.h"
#include "platform/Services.h"
#include "protocol/CardParameters.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// Finds the card whose IP or MAC text is `address` by one discovery
// broadcast, wherever it answers now: on its own address, or at 11.22.33.44
// on factory settings. Its reply decoded on its own, or nothing when no
// reply names the address.
std::optional<CardParameters> FindCard(Services& services, const std::string& address);

// A field that a restore changes, in the listing's names and texts.
struct FieldChange {
    std::string name;
    std::string now;
    std::string restored;
};

// The fields the settings write carries that differ between the card's
// current settings and the ones a restore writes back.
std::vector<FieldChange> SettingsChanges(const CardParameters& now, const CardParameters& restored);

enum class RestoreResult {
    Verified,    // the card reports the backup's settings
    NotVerified, // written, but not confirmed within the verification's 30 seconds
    Unreachable, // the route and neighbour set-up failed, or the card did not answer there
};

// Puts a backup's settings on the card found as `found`: the host route and
// static neighbour entry as the download sets them, the download's own
// settings-write datagram to the address where the card answers now, its 5
// seconds, and its verification at the address the restored settings give.
RestoreResult RestoreCardSettings(HostNet& net, const char* hostAddress, const SettingsBackup& backup,
                                  const CardParameters& found);

} // namespace nicfw
