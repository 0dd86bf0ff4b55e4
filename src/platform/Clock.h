#pragma once

#include <cstdint>

namespace nicfw {

// The two clocks of the tool: the calendar clock, read in whole seconds like
// time(), and a monotonic millisecond tick. Injected so that the 20- and
// 30-second paths run on virtual time in tests.
class Clock {
public:
    virtual ~Clock() = default;
    // Calendar time in milliseconds since the epoch.
    virtual std::int64_t WallMs() = 0;
    // Monotonic milliseconds, arbitrary origin.
    virtual std::int64_t TickMs() = 0;

    // Whole seconds of the calendar clock, as time() reports them.
    std::int64_t Seconds() { return WallMs() / 1000; }
};

class SystemClock final : public Clock {
public:
    std::int64_t WallMs() override;
    std::int64_t TickMs() override;
};

} // namespace nicfw
