#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nicfw {

inline constexpr int kHostAddressSize = 20;

// The host's own IPv4 address in dotted decimal, written into `out` (at least
// 20 bytes). The address of the host name comes first; when that is a
// loopback address or one that no local interface holds (Debian's 127.0.1.1,
// a container's stale /etc/hosts), the source address the kernel would pick
// for the discovery broadcast is used instead. 1 on success, 0 when neither
// gives an address.
int LookUpHostAddress(char* out, std::size_t size = kHostAddressSize);

// The name of the local interface that holds the IPv4 address `address`
// (4 bytes, network order), or "" when none does.
std::string InterfaceHoldingAddress(const std::uint8_t address[4]);

} // namespace nicfw
