/*
 * Answers the lookup by passing the address's four bytes to the platform's
 * InterfaceHoldingAddress.
 */
#include "hostnet/InterfaceLookup.h"

#include "platform/HostAddress.h"

namespace nicfw {

std::string SystemInterfaceLookup::InterfaceHolding(const Ipv4Bytes& address)
{
    return InterfaceHoldingAddress(address.data());
}

} // namespace nicfw
