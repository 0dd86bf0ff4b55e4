#pragma once

#include "platform/Clock.h"
#include "platform/EventPump.h"

namespace nicfw {

// What every waiting operation needs from outside the process.
struct Services {
    Clock& clock;
    EventPump& pump;
};

} // namespace nicfw
