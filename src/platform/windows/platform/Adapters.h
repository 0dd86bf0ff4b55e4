#pragma once

#include "platform/HostNetworks.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// One network adapter as GetAdaptersAddresses reports it.
struct Adapter {
    std::string friendlyName; // UTF-8 of the adapter's friendly name
    unsigned long index = 0;  // IPv4 interface index
    bool up = false;
    struct Address {
        Ipv4Address address{};
        int prefixLength = 0;
    };
    std::vector<Address> addresses; // IPv4 unicast addresses
    std::vector<Ipv4Address> gateways;
};

// Every adapter with IPv4, in the system's order; empty (logged) when the
// table cannot be read.
std::vector<Adapter> ListAdapters();

// The adapter that `name` names: its friendly name exactly, or its index in
// decimal. nullopt when none does.
std::optional<Adapter> FindAdapter(const std::string& name);

} // namespace nicfw
