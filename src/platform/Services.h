#pragma once

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/TraceSink.h"

namespace nicfw {

// What every waiting operation needs from outside the process.
struct Services {
    Clock& clock;
    EventPump& pump;
    // Where the traffic is recorded; nullptr without --trace.
    TraceSink* trace = nullptr;
};

} // namespace nicfw
