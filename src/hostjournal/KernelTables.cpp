/*
 * Reads the route and neighbour tables by sending one rtnetlink dump request on a fresh socket and
 * handing each answer message to a filter. Attributes indexes a message's attribute chain by type,
 * so the filters can fetch fixed-size payloads. HostRoute and Neighbour fill one entry, and every
 * message that matches overwrites it, so the last match wins. A failed read gives nullopt, while
 * no match gives an entry with present false.
 */
#include "hostjournal/KernelTables.h"

#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace nicfw {
namespace {

constexpr char kCategory[] = "hostjournal";

// Attributes of one message, by type; later ones of the same type win.
class Attributes {
public:
    // Types of 64 and above are skipped, so Has() and Exactly() report them as absent.
    Attributes(const rtattr* first, int length)
    {
        for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type < kMax)
                found_[a->rta_type] = a;
        }
    }
    bool Has(int type) const { return type < kMax && found_[type] != nullptr; }
    // The attribute's payload when it is exactly `size` bytes long.
    const void* Exactly(int type, std::size_t size) const
    {
        if (!Has(type) || RTA_PAYLOAD(found_[type]) != size)
            return nullptr;
        return RTA_DATA(found_[type]);
    }

private:
    static constexpr int kMax = 64;
    const rtattr* found_[kMax] = {};
};

// Sends one dump request and hands every answer message to `onMessage`.
bool Dump(std::uint16_t type, const void* header, std::size_t headerSize,
          const std::function<void(const nlmsghdr&)>& onMessage)
{
    // Each dump opens its own socket, and UniqueFd closes it on every return path, so no answer of
    // an earlier request can arrive here.
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) {
        LogFailure(kCategory, "netlink socket: %s", std::strerror(errno));
        return false;
    }
    struct {
        nlmsghdr message;
        char body[64];
    } request{};
    // nlmsg_len covers the netlink header plus the family header, which is copied right after it.
    request.message.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(headerSize));
    request.message.nlmsg_type = type;
    request.message.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // A fixed sequence number is enough, because only one request ever goes over this socket.
    request.message.nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(&request.message), header, headerSize);
    // A zeroed sockaddr_nl (nl_pid 0) addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socket.Get(), &request, request.message.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel)
        < 0) {
        LogFailure(kCategory, "netlink request: %s", std::strerror(errno));
        return false;
    }
    // A dump answer may come in several datagrams; the loop reads until NLMSG_DONE, or until an
    // error or a closed socket ends it with false.
    std::vector<char> buffer(32768);
    for (;;) {
        const ssize_t got = recv(socket.Get(), buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            LogFailure(kCategory, "netlink answer: %s", got < 0 ? std::strerror(errno) : "closed");
            return false;
        }
        int length = static_cast<int>(got);
        // NLMSG_NEXT decrements `length`, so the loop stops at the end of the datagram's messages.
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, length);
             m = NLMSG_NEXT(m, length)) {
            if (m->nlmsg_type == NLMSG_DONE)
                return true;
            // Any NLMSG_ERROR fails the whole dump, even if earlier messages were already handed
            // on.
            if (m->nlmsg_type == NLMSG_ERROR) {
                LogFailure(kCategory, "netlink dump refused");
                return false;
            }
            onMessage(*m);
        }
    }
}

} // namespace

// Dumps all IPv4 routes and keeps only those in the main table to exactly `destination`/32 with
// TOS 0 and metric 0. For example, a /32 through a gateway gives present true and onLink false.
std::optional<HostRouteEntry> NetlinkTables::HostRoute(const Ipv4Bytes& destination)
{
    rtmsg header{};
    header.rtm_family = AF_INET;
    HostRouteEntry entry;
    const bool read = Dump(RTM_GETROUTE, &header, sizeof header, [&](const nlmsghdr& m) {
        if (m.nlmsg_type != RTM_NEWROUTE || m.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&m));
        const Attributes attributes(RTM_RTA(route), static_cast<int>(RTM_PAYLOAD(&m)));
        // RTA_TABLE carries the full 32-bit table id; the 8-bit rtm_table is only the fallback
        // when the attribute is missing.
        const auto* table = static_cast<const std::uint32_t*>(attributes.Exactly(RTA_TABLE, 4));
        const std::uint32_t tableId = table != nullptr ? *table : route->rtm_table;
        // A missing RTA_PRIORITY counts as metric 0.
        const auto* metric = static_cast<const std::uint32_t*>(attributes.Exactly(RTA_PRIORITY, 4));
        const void* dst = attributes.Exactly(RTA_DST, 4);
        if (route->rtm_family != AF_INET || tableId != RT_TABLE_MAIN || route->rtm_dst_len != 32
            || route->rtm_tos != 0 || (metric != nullptr && *metric != 0) || dst == nullptr
            || std::memcmp(dst, destination.data(), 4) != 0)
            return;
        entry.present = true;
        // Only a unicast route with a single output interface, and no gateway or multipath, counts
        // as writable again.
        entry.onLink = route->rtm_type == RTN_UNICAST && !attributes.Has(RTA_GATEWAY)
            && !attributes.Has(RTA_MULTIPATH) && attributes.Has(RTA_OIF);
        if (const auto* oif = static_cast<const std::uint32_t*>(attributes.Exactly(RTA_OIF, 4))) {
            char name[IF_NAMESIZE] = {};
            // An interface index that has no name cannot be written back, so the route is no
            // longer treated as on-link.
            if (if_indextoname(*oif, name) != nullptr)
                entry.interfaceName = name;
            else
                entry.onLink = false;
        }
        // The preferred source is kept so the route can be written again with the same source.
        if (const void* source = attributes.Exactly(RTA_PREFSRC, 4)) {
            Ipv4Bytes bytes;
            std::memcpy(bytes.data(), source, 4);
            entry.source = bytes;
        }
    });
    if (!read)
        return std::nullopt;
    return entry;
}

std::optional<NeighbourEntry> NetlinkTables::Neighbour(const Ipv4Bytes& address, const std::string& interfaceName)
{
    // An unknown interface is a read failure (nullopt), not an absent entry.
    const unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        LogFailure(kCategory, "no interface %s", interfaceName.c_str());
        return std::nullopt;
    }
    ndmsg header{};
    header.ndm_family = AF_INET;
    NeighbourEntry entry;
    const bool read = Dump(RTM_GETNEIGH, &header, sizeof header, [&](const nlmsghdr& m) {
        if (m.nlmsg_type != RTM_NEWNEIGH || m.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
            return;
        const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(&m));
        // The attributes start right after the aligned ndmsg; their length is the message length
        // minus that header.
        const Attributes attributes(
            reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg))),
            static_cast<int>(m.nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg))));
        const void* dst = attributes.Exactly(NDA_DST, 4);
        if (neighbour->ndm_family != AF_INET || neighbour->ndm_ifindex != static_cast<int>(index) || dst == nullptr
            || std::memcmp(dst, address.data(), 4) != 0)
            return;
        entry.present = true;
        // Only permanent or noarp entries are the host's own configuration; any other state is
        // learnt.
        entry.isStatic = (neighbour->ndm_state & (NUD_PERMANENT | NUD_NOARP)) != 0;
        if (const void* mac = attributes.Exactly(NDA_LLADDR, 6))
            std::memcpy(entry.mac.data(), mac, 6);
        else
            entry.isStatic = false; // nothing that could be written back
    });
    if (!read)
        return std::nullopt;
    return entry;
}

} // namespace nicfw
