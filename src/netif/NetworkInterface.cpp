/*
 * Reads the interface name from the environment and turns a refused ChosenInterface into one
 * user-facing line, chosen by its problem.
 */
#include "netif/NetworkInterface.h"

#include <cstdlib>

namespace nicfw {
std::string InterfaceFromEnvironment()
{
    const char* value = std::getenv(kInterfaceVariable);
    return value == nullptr ? std::string() : std::string(value);
}

std::string InterfaceRefusalText(const ChosenInterface& choice)
{
    // The name came from the user; keep the line one line and printable.
    std::string shown;
    for (const char c : choice.name) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and 0x7F each become '?', so a name "eth\n0" shows as "eth?0" and its
        // length is kept.
        shown += byte < ' ' || byte == 0x7F ? '?' : c;
    }
    switch (choice.problem) {
    case InterfaceProblem::BadName:
        return "\"" + shown + "\" is not a network interface name.";
    case InterfaceProblem::NoSuchInterface:
        return "No network interface \"" + shown + "\" on this host.";
    case InterfaceProblem::NoIpv4Address:
        return "Network interface \"" + shown + "\" has no IPv4 address.";
    case InterfaceProblem::None:
        break;
    }
    // A choice with no problem yields an empty text.
    return {};
}

} // namespace nicfw
