/*
 * Starts and stops Winsock. Startup sets offered to the version Winsock grants only when it
 * succeeds.
 */
#include "platform/System.h"

#include <winsock2.h>

namespace nicfw {

int WinsockLibrary::Startup(std::uint16_t requested, std::uint16_t& offered)
{
    WSADATA data{};
    const int rc = WSAStartup(requested, &data);
    if (rc == 0)
        offered = data.wVersion;
    return rc;
}

void WinsockLibrary::Cleanup()
{
    WSACleanup();
}

} // namespace nicfw
