/*
 * Turns the helper's command-line words into a Request and checks a parsed change against the live
 * host. ParseArguments checks only the form of the words, and CheckAgainstHost then asks the
 * kernel about the interface and, for a route replacement, its source, returning "" when both
 * hold.
 */
#include "netadmin/Netadmin.h"

#include "platform/HostAddress.h"

#include <net/if.h>

namespace nicfw::netadmin {

Request ParseArguments(const std::vector<std::string>& arguments)
{
    Request request;
    // Only the single word check selects Check; check with more words goes to ParseHostChange like
    // any change.
    if (arguments.size() == 1 && arguments.front() == "check") {
        request.kind = Request::Kind::Check;
        return request;
    }
    std::string why;
    const std::optional<HostChange> change = ParseHostChange(arguments, &why);
    if (!change) {
        request.reason = why;
        return request;
    }
    request.kind = Request::Kind::Change;
    request.change = *change;
    return request;
}

std::string CheckAgainstHost(const HostChange& change)
{
    if (if_nametoindex(change.interfaceName.c_str()) == 0)
        return "no interface " + change.interfaceName;
    if (change.kind == HostChange::Kind::RouteReplace
        && InterfaceHoldingAddress(change.source.data()) != change.interfaceName)
        return change.interfaceName + " does not hold the source address " + Ipv4Text(change.source);
    return {};
}

} // namespace nicfw::netadmin
