/*
 * Each wait dispatches pending UI events, then sleeps in the pump until the deadline or an event,
 * and dispatches again, so the window stays responsive throughout the wait.
 */
#include "platform/Wait.h"

namespace nicfw {

void WaitPumpingUntilSecond(Services& services, std::int64_t second)
{
    services.pump.DispatchPending();
    for (;;) {
        const std::int64_t now = services.clock.WallMs();
        // Whole seconds are compared: at 4999 ms with second 5, it sleeps 1000 - 999 = 1 ms.
        if (now / 1000 >= second)
            return;
        // Sleep to the next second boundary at most; a UI event wakes us early.
        services.pump.WaitForActivity(static_cast<int>(1000 - now % 1000));
        services.pump.DispatchPending();
    }
}

void WaitPumping(Services& services, int seconds)
{
    WaitPumpingUntilSecond(services, services.clock.Seconds() + seconds);
}

void WaitPumpingMs(Services& services, int ms)
{
    const std::int64_t start = services.clock.TickMs();
    services.pump.DispatchPending();
    for (;;) {
        const std::int64_t left = start + ms - services.clock.TickMs();
        if (left <= 0)
            return;
        services.pump.WaitForActivity(static_cast<int>(left));
        services.pump.DispatchPending();
    }
}

} // namespace nicfw
