/*
 * Dispatching runs events whose tick has come, and waiting advances virtual time instead of
 * sleeping.
 */
#include "support/FakeClock.h"

#include "platform/Sockets.h"

#include <algorithm>

namespace nicfw::test {

void FakePump::DispatchPending()
{
    ++dispatchCalls;
    // Each event is removed before running, so one it schedules for now runs in this loop.
    while (!events_.empty() && events_.begin()->first <= clock_.TickMs()) {
        auto event = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        event();
    }
}

void FakePump::WaitForActivity(int timeoutMs, int fd)
{
    if (fd >= 0) {
        // A datagram that is already there ends the wait without time passing.
        if (SocketReadable(fd))
            return;
    }
    std::int64_t step = std::max(timeoutMs, 0);
    if (!events_.empty())
        step = std::clamp<std::int64_t>(events_.begin()->first - clock_.TickMs(), 0, step);
    clock_.Advance(step);
    waitedMs += step;
}

} // namespace nicfw::test
