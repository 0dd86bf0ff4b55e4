/*
 * Reads the POSIX clocks for SystemClock; nanoseconds are truncated, so 1 s and 999900000 ns read
 * as 1999 ms.
 */
#include "platform/Clock.h"

#include <ctime>

namespace nicfw {
namespace {

std::int64_t ReadMs(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

std::int64_t SystemClock::WallMs() { return ReadMs(CLOCK_REALTIME); }
std::int64_t SystemClock::TickMs() { return ReadMs(CLOCK_MONOTONIC); }

} // namespace nicfw
