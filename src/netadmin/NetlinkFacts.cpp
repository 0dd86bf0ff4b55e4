// ReadNetFacts: four rtnetlink dumps (links, addresses, routes of every
// table, neighbours), filtered to IPv4 here.
#include "netadmin/NetFacts.h"

#include "platform/UniqueFd.h"

#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace nicfw::netadmin {
namespace {

// Attributes of one message, by type; later ones of the same type win.
class Attributes {
public:
    // RTA_OK and RTA_NEXT stop at the first attribute whose length runs past `length`; a type of
    // 64 or more is not recorded and reads as absent.
    Attributes(const rtattr* first, int length)
    {
        for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type < kMax)
                found_[a->rta_type] = a;
        }
    }
    // Types outside 0 to 63 count as absent, so callers need no bounds check of their own.
    bool Has(int type) const { return type < kMax && found_[type] != nullptr; }
    // The payload when it is exactly `size` bytes long.
    const void* Exactly(int type, std::size_t size) const
    {
        // A payload of another size counts as absent, so a 16-byte address in a 4-byte slot never
        // yields a half-read value.
        if (!Has(type) || RTA_PAYLOAD(found_[type]) != size)
            return nullptr;
        return RTA_DATA(found_[type]);
    }
    const rtattr* Get(int type) const { return Has(type) ? found_[type] : nullptr; }
    std::optional<Ipv4Bytes> Address(int type) const
    {
        const void* data = Exactly(type, 4);
        if (data == nullptr)
            return std::nullopt;
        Ipv4Bytes bytes;
        // Copied rather than cast, since the payload need not be aligned for the target type.
        std::memcpy(bytes.data(), data, 4);
        return bytes;
    }
    std::optional<std::uint32_t> Number(int type) const
    {
        const void* data = Exactly(type, 4);
        if (data == nullptr)
            return std::nullopt;
        std::uint32_t value;
        // The value stays in host byte order, as the kernel sent it.
        std::memcpy(&value, data, 4);
        return value;
    }

private:
    static constexpr int kMax = 64;
    const rtattr* found_[kMax] = {};
};

template <typename Header>
Attributes AttributesAfter(const nlmsghdr& m)
{
    // Attributes start after the family header, rounded up to netlink alignment, and run for the
    // message length less that header. Dump passes only messages at least that long, so the length
    // is never negative.
    const char* start = static_cast<const char*>(NLMSG_DATA(&m)) + NLMSG_ALIGN(sizeof(Header));
    return Attributes(reinterpret_cast<const rtattr*>(start),
                      static_cast<int>(m.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(Header))));
}

// Sends one dump request and hands every answer message of `type` that
// holds at least `headerSize` bytes to `onMessage`.
bool Dump(std::uint16_t request, std::uint16_t answer, const void* header, std::size_t headerSize,
          const std::function<void(const nlmsghdr&)>& onMessage, std::string* why)
{
    // Each dump opens its own socket, so answers left from one dump never reach the next.
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) {
        *why = std::string("netlink socket: ") + std::strerror(errno);
        return false;
    }
    // A netlink header followed by the family header, which is copied into the 64-byte body;
    // ifinfomsg, ifaddrmsg, rtmsg and ndmsg all fit.
    struct {
        nlmsghdr message;
        char body[64];
    } message{};
    message.message.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(headerSize));
    message.message.nlmsg_type = request;
    message.message.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.message.nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(&message.message), header, headerSize);
    // A zeroed netlink address, port 0, sends the request to the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socket.Get(), &message, message.message.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel)
        < 0) {
        *why = std::string("netlink request: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(65536);
    for (;;) {
        // MSG_TRUNC makes recv report the datagram's full length even when it was cut, which is
        // how the check below notices a batch larger than 64 KiB.
        const ssize_t got = recv(socket.Get(), buffer.data(), buffer.size(), MSG_TRUNC);
        // A signal during the wait retries; any other error, or a zero-byte read, fails the dump.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *why = std::string("netlink answer: ") + (got < 0 ? std::strerror(errno) : "closed");
            return false;
        }
        if (static_cast<std::size_t>(got) > buffer.size()) {
            *why = "netlink answer larger than its buffer";
            return false;
        }
        int length = static_cast<int>(got);
        // One datagram may hold many messages; NLMSG_OK stops at one whose stated length overruns
        // what was received. The outer loop reads datagrams until NLMSG_DONE.
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, length);
             m = NLMSG_NEXT(m, length)) {
            if (m->nlmsg_type == NLMSG_DONE)
                return true;
            // Any NLMSG_ERROR in the answer fails the whole dump.
            if (m->nlmsg_type == NLMSG_ERROR) {
                *why = "the kernel refused a netlink dump";
                return false;
            }
            // Other message types, and messages too short for their family header, are skipped
            // without a word.
            if (m->nlmsg_type == answer && m->nlmsg_len >= NLMSG_LENGTH(headerSize))
                onMessage(*m);
        }
    }
}

bool ReadLinks(NetFacts& facts, std::string* why)
{
    ifinfomsg header{};
    // AF_UNSPEC asks for links of every family.
    header.ifi_family = AF_UNSPEC;
    return Dump(RTM_GETLINK, RTM_NEWLINK, &header, sizeof header, [&](const nlmsghdr& m) {
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&m));
        const Attributes attributes = AttributesAfter<ifinfomsg>(m);
        const rtattr* name = attributes.Get(IFLA_IFNAME);
        // Links without a name or with an index of 0 or less are skipped.
        if (name == nullptr || link->ifi_index <= 0)
            return;
        const char* text = static_cast<const char*>(RTA_DATA(name));
        // The name is cut at the first NUL inside the payload, so a name sent without a terminator
        // is still read only within the attribute.
        facts.links.push_back({static_cast<unsigned>(link->ifi_index), std::string(text, strnlen(text, RTA_PAYLOAD(name)))});
    }, why);
}

bool ReadAddresses(NetFacts& facts, std::string* why)
{
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    return Dump(RTM_GETADDR, RTM_NEWADDR, &header, sizeof header, [&](const nlmsghdr& m) {
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&m));
        // The dump asks for AF_INET only, and each message's family is checked again; others are
        // dropped.
        if (address->ifa_family != AF_INET)
            return;
        const Attributes attributes = AttributesAfter<ifaddrmsg>(m);
        // IFA_ADDRESS is the peer of a point-to-point address; IFA_LOCAL the host's own.
        std::optional<Ipv4Bytes> local = attributes.Address(IFA_LOCAL);
        if (!local)
            local = attributes.Address(IFA_ADDRESS);
        if (!local)
            return;
        std::uint32_t flags = address->ifa_flags;
        // IFA_FLAGS carries all 32 bits of the flags when present; ifa_flags holds only the low 8.
        if (const std::optional<std::uint32_t> wide = attributes.Number(IFA_FLAGS))
            flags = *wide;
        facts.addresses.push_back(
            {address->ifa_index, *local, address->ifa_prefixlen, (flags & IFA_F_SECONDARY) != 0});
    }, why);
}

void AddNextHops(NetFacts::Route& route, const Attributes& attributes)
{
    const rtattr* multipath = attributes.Get(RTA_MULTIPATH);
    // A single-path route gives one hop: RTA_OIF as the index (0 when absent) and an IPv4 gateway
    // only when RTA_GATEWAY is exactly 4 bytes.
    if (multipath == nullptr) {
        NetFacts::NextHop hop;
        hop.index = attributes.Number(RTA_OIF).value_or(0);
        hop.gateway = attributes.Address(RTA_GATEWAY);
        // RTA_VIA holds a gateway of another address family; only its presence is recorded.
        hop.otherGateway = attributes.Has(RTA_VIA);
        route.nextHops.push_back(hop);
        return;
    }
    // Check, then read: every next hop lies whole inside the attribute.
    const char* at = static_cast<const char*>(RTA_DATA(multipath));
    std::size_t left = RTA_PAYLOAD(multipath);
    while (left >= sizeof(rtnexthop)) {
        const auto* nexthop = reinterpret_cast<const rtnexthop*>(at);
        // A record shorter than rtnexthop or longer than what is left ends the walk; hops already
        // read stay.
        if (nexthop->rtnh_len < sizeof(rtnexthop) || nexthop->rtnh_len > left)
            break;
        // A hop's own attributes follow its aligned rtnexthop header, so their length is rtnh_len
        // less RTNH_LENGTH(0).
        const Attributes inner(RTNH_DATA(nexthop), static_cast<int>(nexthop->rtnh_len - RTNH_LENGTH(0)));
        NetFacts::NextHop hop;
        hop.index = static_cast<unsigned>(nexthop->rtnh_ifindex);
        hop.gateway = inner.Address(RTA_GATEWAY);
        hop.otherGateway = inner.Has(RTA_VIA);
        route.nextHops.push_back(hop);
        // Each record is padded to netlink alignment. Example: with 32 bytes left and rtnh_len 16,
        // the step is 16 and 16 are left; the next 16-byte record is read, then its step of 16
        // equals what is left and the walk stops.
        const std::size_t step = RTNH_ALIGN(nexthop->rtnh_len);
        if (step >= left)
            break;
        at += step;
        left -= step;
    }
}

bool ReadRoutes(NetFacts& facts, std::string* why)
{
    // An unfiltered dump lists every table.
    rtmsg header{};
    header.rtm_family = AF_INET;
    return Dump(RTM_GETROUTE, RTM_NEWROUTE, &header, sizeof header, [&](const nlmsghdr& m) {
        const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(&m));
        // A prefix length above 32 cannot be IPv4, so such messages are skipped.
        if (message->rtm_family != AF_INET || message->rtm_dst_len > 32)
            return;
        const Attributes attributes = AttributesAfter<rtmsg>(m);
        NetFacts::Route route;
        // RTA_TABLE carries table ids above 255, which the 8-bit rtm_table cannot hold; the
        // header's value is used only when the attribute is absent.
        route.table = attributes.Number(RTA_TABLE).value_or(message->rtm_table);
        route.destination = attributes.Address(RTA_DST).value_or(Ipv4Bytes{});
        route.prefixLength = message->rtm_dst_len;
        route.type = message->rtm_type;
        // RTA_PRIORITY is the metric; a route without one counts as 0.
        route.metric = attributes.Number(RTA_PRIORITY).value_or(0);
        route.source = attributes.Address(RTA_PREFSRC);
        AddNextHops(route, attributes);
        facts.routes.push_back(std::move(route));
    }, why);
}

bool ReadNeighbours(NetFacts& facts, std::string* why)
{
    ndmsg header{};
    header.ndm_family = AF_INET;
    return Dump(RTM_GETNEIGH, RTM_NEWNEIGH, &header, sizeof header, [&](const nlmsghdr& m) {
        const auto* message = static_cast<const ndmsg*>(NLMSG_DATA(&m));
        // Neighbours of another family, or with an interface index of 0 or less, are skipped.
        if (message->ndm_family != AF_INET || message->ndm_ifindex <= 0)
            return;
        const Attributes attributes = AttributesAfter<ndmsg>(m);
        const std::optional<Ipv4Bytes> address = attributes.Address(NDA_DST);
        if (!address)
            return;
        NetFacts::Neighbour neighbour;
        neighbour.index = static_cast<unsigned>(message->ndm_ifindex);
        neighbour.address = *address;
        neighbour.state = message->ndm_state;
        // The MAC is kept only when the link-layer address is exactly 6 bytes; otherwise mac stays
        // empty.
        if (const void* mac = attributes.Exactly(NDA_LLADDR, 6)) {
            MacBytes bytes;
            std::memcpy(bytes.data(), mac, 6);
            neighbour.mac = bytes;
        }
        facts.neighbours.push_back(neighbour);
    }, why);
}

} // namespace

std::optional<NetFacts> ReadNetFacts(std::string* why)
{
    NetFacts facts;
    std::string reason;
    // The dumps run in this order and stop at the first failure, whose reason goes to why when why
    // is not null. Each dump is a snapshot of its own, so the four tables may come from slightly
    // different moments.
    if (!ReadLinks(facts, &reason) || !ReadAddresses(facts, &reason) || !ReadRoutes(facts, &reason)
        || !ReadNeighbours(facts, &reason)) {
        if (why != nullptr)
            *why = "cannot read the host's tables: " + reason;
        return std::nullopt;
    }
    return facts;
}

} // namespace nicfw::netadmin
