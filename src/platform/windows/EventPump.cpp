/*
 * Waits up to timeoutMs, with a negative value taken as zero, for fd to become readable, or just
 * sleeps when there is no fd. The poll result is not returned.
 */
#include "platform/EventPump.h"

#include <winsock2.h>

namespace nicfw {

void HeadlessPump::WaitForActivity(int timeoutMs, int fd)
{
    if (timeoutMs < 0)
        timeoutMs = 0;
    if (fd < 0) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return;
    }
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(fd);
    p.events = POLLIN;
    WSAPoll(&p, 1, timeoutMs);
}

} // namespace nicfw
