/*
 * POSIX sockets need no library start-up: Startup succeeds at once, offering kSocketVersion11.
 */
#include "platform/SocketLibrary.h"

namespace nicfw {

int PosixSocketLibrary::Startup(std::uint16_t /*requested*/, std::uint16_t& offered)
{
    offered = kSocketVersion11;
    return 0;
}

} // namespace nicfw
