#pragma once

#include "platform/EventPump.h"

namespace nicfw {

// The core's waits on the Qt event loop: they sleep in the event dispatcher
// until a window event, a readable socket or their deadline, so a long wait
// costs no processor time while the windows stay painted.
class QtEventPump final : public EventPump {
public:
    void DispatchPending() override;
    void WaitForActivity(int timeoutMs, int fd = -1) override;
};

} // namespace nicfw
