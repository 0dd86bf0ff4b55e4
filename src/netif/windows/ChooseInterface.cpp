#include "netif/NetworkInterface.h"

#include "platform/Adapters.h"
#include "platform/SocketHeaders.h"

namespace nicfw {
namespace {

// An adapter's friendly name is any text (spaces and non-ASCII letters
// included) up to 256 characters; control characters name nothing.
bool IsAdapterName(std::string_view name)
{
    if (name.empty() || name.size() > 256 * 4)
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// `name`: an adapter's friendly name ("Ethernet 2") or its index ("12").
ChosenInterface ChooseInterface(std::string_view name)
{
    ChosenInterface choice;
    choice.name = std::string(name);
    if (!IsAdapterName(name)) {
        choice.problem = InterfaceProblem::BadName;
        return choice;
    }
    const std::optional<Adapter> adapter = FindAdapter(choice.name);
    if (!adapter) {
        choice.problem = InterfaceProblem::NoSuchInterface;
        return choice;
    }
    if (adapter->addresses.empty()) {
        choice.problem = InterfaceProblem::NoIpv4Address;
        return choice;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, adapter->addresses.front().address.data(), text, sizeof text) == nullptr) {
        choice.problem = InterfaceProblem::NoIpv4Address;
        return choice;
    }
    choice.address = text;
    return choice;
}

} // namespace nicfw
