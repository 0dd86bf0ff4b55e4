#pragma once

#include "platform/EventPump.h"

#include <functional>
#include <utility>

namespace nicfw::cli {

// The command-line face's event pump: it sleeps like the headless pump and,
// each time a wait wakes, runs `tick` (the terminal's line of a long wait).
class TickingPump final : public EventPump {
public:
    void SetTick(std::function<void()> tick) { tick_ = std::move(tick); }
    void DispatchPending() override
    {
        inner_.DispatchPending();
        if (tick_)
            tick_();
    }
    void WaitForActivity(int timeoutMs, int fd = -1) override { inner_.WaitForActivity(timeoutMs, fd); }

private:
    HeadlessPump inner_;
    std::function<void()> tick_;
};

} // namespace nicfw::cli
