/*
 * Reduces one discovery round to a single finding. A port already in use, an unsent query and no
 * answers each give Fail, checked in that order. Otherwise the result is Pass, or Warn when some
 * senders lie in another interface's subnet.
 */
#include "doctor/Checks.h"

namespace nicfw {

Finding CheckDiscovery(const DiscoveryRound& round, const std::optional<LocalInterface>& chosen,
                       const std::vector<LocalInterface>& interfaces)
{
    constexpr char kCheck[] = "discovery";
    // This is checked first, because with the reply port taken no query went out at all.
    if (round.portInUse)
        return {kCheck, Verdict::Fail, "no query sent: another program holds the reply port 8451",
                "wait for the other nicfw run to end (`ss -ulpn sport = :8451` names the program)"};
    // With no chosen interface, the messages carry no " on IF" suffix.
    const std::string where = chosen ? " on " + chosen->name : std::string();
    if (!round.querySent)
        return {kCheck, Verdict::Fail, "no query sent: the broadcast could not leave" + where,
                "name the interface of the cards' LAN with --interface IF; it needs an IPv4 address and a link"};
    if (round.senders.empty())
        return {kCheck, Verdict::Fail, "no card answered" + where,
                "check that the cards are on and on this LAN, and what the firewall line says"};

    // A card in the subnet of another interface answers from there, not
    // from the cards' LAN: the routes or --interface are likely wrong.
    std::string others;
    int elsewhere = 0;
    for (const Ipv4Address& sender : round.senders) {
        // Senders inside the chosen interface's prefix are expected and skipped. With no chosen
        // interface, every sender is compared against all interfaces.
        if (chosen && InPrefix(sender, chosen->address, chosen->prefixLength))
            continue;
        for (const LocalInterface& other : interfaces) {
            if ((!chosen || other.name != chosen->name) && InPrefix(sender, other.address, other.prefixLength)) {
                ++elsewhere;
                if (others.empty())
                    others = Ipv4Text(sender) + " on " + other.name;
                // The break counts each sender once, even if several other interfaces' prefixes
                // hold it.
                break;
            }
        }
    }
    const std::size_t count = round.senders.size();
    // For example, with 3 senders on eth0, 2 of them of a listed type and 1 inside eth1's subnet,
    // the line reads "3 cards answered on eth0 (2 of a type nicfw.inf lists); 1 from another
    // interface's subnet, first ADDRESS on eth1". The finding is then Warn.
    std::string line = std::to_string(count) + (count == 1 ? " card answered" : " cards answered") + where + " ("
        + std::to_string(round.listed) + " of a type nicfw.inf lists)";
    if (elsewhere == 0)
        return {kCheck, Verdict::Pass, line, {}};
    // Only the first stray sender is named, while `elsewhere` gives the full count.
    line += "; " + std::to_string(elsewhere) + " from another interface's subnet, first " + others;
    return {kCheck, Verdict::Warn, line, "name the interface of the cards' LAN with --interface IF"};
}

} // namespace nicfw
