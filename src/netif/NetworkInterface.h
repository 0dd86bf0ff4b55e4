#pragma once

#include <string>
#include <string_view>

namespace nicfw {

// The variable that names the interface for both programs; the command
// line's --interface wins over it.
inline constexpr char kInterfaceVariable[] = "NICFW_INTERFACE";

// Why a named interface cannot be used.
enum class InterfaceProblem {
    None,
    BadName,          // not a name the kernel could give an interface
    NoSuchInterface,  // no interface of that name in this network namespace
    NoIpv4Address,    // it exists but holds no IPv4 address
};

// The interface that the user picked for discovery and the host address.
struct ChosenInterface {
    InterfaceProblem problem = InterfaceProblem::None;
    std::string name;
    // Its first IPv4 address in dotted decimal, the host address of a run.
    std::string address;
};

// Looks `name` up with getifaddrs(). Nothing is sent.
ChosenInterface ChooseInterface(std::string_view name);

// The value of NICFW_INTERFACE, or "" when it is unset or empty.
std::string InterfaceFromEnvironment();

// One line that says why `choice` cannot be used, naming the interface.
std::string InterfaceRefusalText(const ChosenInterface& choice);

} // namespace nicfw
