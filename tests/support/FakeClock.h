#pragma once

#include "platform/Clock.h"
#include "platform/EventPump.h"

#include <functional>
#include <map>

namespace nicfw::test {

// Virtual time: both clocks move only when the test or the pump moves them.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::int64_t wallMs = 1'700'000'000'000) : wallMs_(wallMs) {}
    std::int64_t WallMs() override { return wallMs_; }
    std::int64_t TickMs() override { return tickMs_; }
    void Advance(std::int64_t ms)
    {
        wallMs_ += ms;
        tickMs_ += ms;
    }

private:
    std::int64_t wallMs_;
    std::int64_t tickMs_ = 5'000'000;
};

// A pump on virtual time: waiting advances the fake clock instead of
// sleeping, to the next scheduled event or the end of the wait. Scheduled
// events run from DispatchPending once their time has come, standing in for
// UI events (a click, a card that answers, a power cycle).
class FakePump final : public EventPump {
public:
    explicit FakePump(FakeClock& clock) : clock_(clock) {}

    // Runs `event` at the first DispatchPending at or after tick `atTickMs`.
    void At(std::int64_t atTickMs, std::function<void()> event) { events_.emplace(atTickMs, std::move(event)); }
    // Runs `event` `afterMs` from now.
    void After(std::int64_t afterMs, std::function<void()> event) { At(clock_.TickMs() + afterMs, std::move(event)); }

    void DispatchPending() override;
    void WaitForActivity(int timeoutMs, int fd = -1) override;

    int dispatchCalls = 0;
    std::int64_t waitedMs = 0;

private:
    FakeClock& clock_;
    std::multimap<std::int64_t, std::function<void()>> events_;
};

} // namespace nicfw::test
