/*
 * Picks the interface a run would use and reports it. A requested name must carry an IPv4 address
 * and wins over the routes, with a note when the routes alone would pick another interface.
 * Without a request, the interface holding the routes' host address is taken, unless there is none
 * or it is loopback. `chosen` is set only when the result is Pass.
 */
#include "doctor/Checks.h"

#include <algorithm>

namespace nicfw {
namespace {

constexpr char kCheck[] = "interface";

std::string Describe(const LocalInterface& one)
{
    return one.name + " " + Ipv4Text(one.address) + "/" + std::to_string(one.prefixLength);
}

} // namespace

Finding CheckInterface(const std::string& requested, const std::vector<LocalInterface>& interfaces,
                       const std::optional<Ipv4Address>& hostAddress, std::optional<LocalInterface>& chosen)
{
    // Reset first, so a failing check leaves nothing chosen for the session and firewall steps.
    chosen.reset();
    // With no host address, no interface is routed and `routed` stays at end().
    const auto routed = std::find_if(interfaces.begin(), interfaces.end(), [&](const LocalInterface& one) {
        return hostAddress && one.address == *hostAddress;
    });
    const std::string fix = "name the interface of the cards' LAN with --interface IF or NICFW_INTERFACE "
                            "(`ip -4 addr` lists them)";
    if (!requested.empty()) {
        // An interface with several IPv4 addresses appears more than once; the first one listed is
        // used.
        const auto named = std::find_if(interfaces.begin(), interfaces.end(),
                                        [&](const LocalInterface& one) { return one.name == requested; });
        if (named == interfaces.end())
            return {kCheck, Verdict::Fail, "no interface " + requested + " with an IPv4 address", fix};
        chosen = *named;
        std::string line = Describe(*named);
        if (routed != interfaces.end() && routed->name != named->name)
            line += " (the routes alone would pick " + routed->name + ")";
        return {kCheck, Verdict::Pass, line, {}};
    }
    if (routed == interfaces.end())
        return {kCheck, Verdict::Fail, "the routes pick no interface with an IPv4 address for the cards' broadcast", fix};
    if (routed->name == "lo")
        return {kCheck, Verdict::Fail, "the routes pick the loopback interface for the cards' broadcast", fix};
    chosen = *routed;
    return {kCheck, Verdict::Pass, Describe(*routed) + ", as the routes pick it", {}};
}

} // namespace nicfw
