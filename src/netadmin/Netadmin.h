#pragma once

#include "hostnet/HostCommands.h"

#include <string>
#include <vector>

namespace nicfw::netadmin {

// What one command line of nicfw-netadmin asks for.
struct Request {
    enum class Kind { Check, Change, Refused } kind = Kind::Refused;
    HostChange change;  // Change
    std::string reason; // Refused: one line for standard error
};

// The arguments after the program name: "check", or the words after "ip"
// of one of the route or neighbour changes (see ParseHostChange). Checks
// their form only; CheckAgainstHost checks them against the interfaces.
Request ParseArguments(const std::vector<std::string>& arguments);

// The interface exists and, for a route, holds the source address. "" when
// so, else the reason.
std::string CheckAgainstHost(const HostChange& change);

} // namespace nicfw::netadmin
