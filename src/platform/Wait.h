#pragma once

#include "platform/Services.h"

#include <cstdint>

namespace nicfw {

// Waits until the whole-second calendar clock has advanced by `seconds`,
// dispatching UI events throughout; lasts more than seconds-1 and at most
// `seconds` real seconds. Sleeps between events instead of spinning.
void WaitPumping(Services& services, int seconds);

// The same on the millisecond tick: ends when the tick has advanced by `ms`.
void WaitPumpingMs(Services& services, int ms);

// Dispatches UI events until the whole-second clock reads at least `second`.
void WaitPumpingUntilSecond(Services& services, std::int64_t second);

} // namespace nicfw
