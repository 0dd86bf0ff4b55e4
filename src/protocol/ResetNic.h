#pragma once

#include "platform/Services.h"
#include "protocol/CardParameters.h"

namespace nicfw {

// How long ResetNic waits at most for the card to restart.
inline constexpr int kResetLimitSeconds = 30;

// Sends the card its own settings, then polls it in one-second windows until
// it has been silent for a whole window and answered in a later one. 1 on
// that, 0 on a socket failure or after 30 seconds.
int ResetNic(Services& services, const char* selectedAddress, CardParameters& savedSettings);

} // namespace nicfw
