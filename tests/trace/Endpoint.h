#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace nicfw::test {

// An IPv4 socket address from its dotted text and port.
inline sockaddr_in End(const char* address, std::uint16_t port)
{
    sockaddr_in end{};
    end.sin_family = AF_INET;
    inet_pton(AF_INET, address, &end.sin_addr);
    end.sin_port = htons(port);
    return end;
}

} // namespace nicfw::test
