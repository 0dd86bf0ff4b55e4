#include "platform/EventPump.h"

#include <poll.h>

namespace nicfw {

void HeadlessPump::WaitForActivity(int timeoutMs, int fd)
{
    if (timeoutMs < 0)
        timeoutMs = 0;
    pollfd p{fd, POLLIN, 0};
    // poll() with a negative fd ignores the entry and just sleeps.
    poll(&p, 1, timeoutMs);
}

} // namespace nicfw
