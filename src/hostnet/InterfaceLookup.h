#pragma once

#include "hostnet/HostCommands.h"

#include <string>

namespace nicfw {

// Which network interface holds an IPv4 address of this host: the `dev` of
// the route and neighbour commands.
class InterfaceLookup {
public:
    virtual ~InterfaceLookup() = default;
    // The interface's name, or "" when no interface holds `address`.
    virtual std::string InterfaceHolding(const Ipv4Bytes& address) = 0;
};

// Asks the kernel with getifaddrs().
class SystemInterfaceLookup final : public InterfaceLookup {
public:
    std::string InterfaceHolding(const Ipv4Bytes& address) override;
};

} // namespace nicfw
