/*
 * Parses and formats the IPv4 and MAC text that host-change command lines carry, and reads a
 * command's words back into a HostChange whose every field is checked. ParseHostChange matches the
 * words against four fixed shapes and fills the field that only that kind has. It then checks the
 * address and interface name that all four kinds share. HostChangeCommand rebuilds the command
 * line from the parsed bytes through the platform builders, so no word of the input is passed on.
 * Colon MACs are accepted only in the exact form MacWithColons writes, which a round trip checks.
 */
#include "hostnet/HostCommands.h"

#include "platform/SocketHeaders.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace nicfw {
namespace {

// Returns -1 for any character that is not a hexadecimal digit, so callers only have to test for a
// negative result.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly six two-digit hexadecimal bytes joined by `separator`.
std::optional<MacBytes> ParseMac(const char* text, char separator)
{
    constexpr std::size_t kLength = 17; // xx-xx-xx-xx-xx-xx
    // strnlen reads at most 18 characters, so long or unterminated input is never scanned in full.
    // Any length other than 17, as in "aa-bb-cc-dd-ee-ff", is refused before any indexing.
    if (text == nullptr || strnlen(text, kLength + 1) != kLength)
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // Byte i's digits start at 3*i (0, 3, …, 15) and its separator follows at 3*i+2. The
        // separator is checked for every byte but the last, where at[2] is the terminator.
        const char* at = text + 3 * i;
        const int high = HexDigit(at[0]);
        const int low = HexDigit(at[1]);
        if (high < 0 || low < 0 || (i + 1 < mac.size() && at[2] != separator))
            return std::nullopt;
        // For example, the digits "a5" give 10 << 4 | 5 = 0xa5.
        mac[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return mac;
}

constexpr std::size_t kInterfaceNameMax = 15; // IFNAMSIZ - 1

// Neither "this network" (0.x), loopback, multicast, the reserved block
// nor the broadcast address.
bool UnicastAddress(const Ipv4Bytes& address)
{
    return address[0] != 0 && address[0] != 127 && address[0] < 224;
}

// Sets the reason when the caller asked for one and returns nullopt, so each refusal in
// ParseHostChange is a single return.
std::optional<HostChange> Refuse(std::string* why, const char* reason)
{
    if (why != nullptr)
        *why = reason;
    return std::nullopt;
}

// "A.B.C.D/32" to the address.
std::optional<Ipv4Bytes> ParseHostPrefix(const std::string& text)
{
    constexpr std::string_view kHostPrefix = "/32";
    // The strict size test needs at least one character before the suffix, so "/32" on its own is
    // refused.
    if (text.size() <= kHostPrefix.size() || !text.ends_with(kHostPrefix))
        return std::nullopt;
    return ParseIpv4(text.substr(0, text.size() - kHostPrefix.size()).c_str());
}

} // namespace

std::string MacWithColons(const MacBytes& mac)
{
    // Room for 17 characters plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::optional<MacBytes> ParseMacWithColons(const char* text)
{
    const std::optional<MacBytes> mac = ParseMac(text, ':');
    // The round trip refuses upper case: "AA:BB:CC:DD:EE:FF" parses, but it formats back as
    // "aa:bb:…", which does not equal the input.
    if (!mac || MacWithColons(*mac) != text)
        return std::nullopt;
    return mac;
}

bool UnicastMac(const MacBytes& mac)
{
    // Bit 0 of the first byte is the group bit, so 01:00:5e:… and ff:ff:ff:ff:ff:ff fail, as does
    // 00:00:00:00:00:00.
    return (mac[0] & 0x01) == 0 && mac != MacBytes{};
}

bool ValidInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > kInterfaceNameMax || name == "." || name == ".." || name.front() == '-')
        return false;
    for (const char c : name) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::string Ipv4Text(const Ipv4Bytes& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, address.data(), text, sizeof text);
    return text;
}

std::optional<Ipv4Bytes> ParseIpv4(const char* text)
{
    Ipv4Bytes bytes{};
    // inet_pton returns 1 only on success. It writes network byte order, so bytes[0] is the first
    // dotted number.
    if (text == nullptr || inet_pton(AF_INET, text, bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<MacBytes> ParseMacText(const char* text)
{
    return ParseMac(text, '-');
}

std::optional<HostChange> ParseHostChange(const CommandLine& words, std::string* why)
{
    using Kind = HostChange::Kind;
    HostChange change;
    // A shape entry of nullptr is a wildcard that matches any word. Every other entry must equal
    // its word, and the word count must equal the shape's length.
    const auto is = [&](std::initializer_list<const char*> shape) {
        if (words.size() != shape.size())
            return false;
        std::size_t i = 0;
        for (const char* word : shape) {
            if (word != nullptr && words[i] != word)
                return false;
            ++i;
        }
        return true;
    };
    // Where the interface name stands in each shape.
    std::size_t interfaceAt = 4;
    if (is({"route", "replace", nullptr, "dev", nullptr, "src", nullptr})) {
        change.kind = Kind::RouteReplace;
        // Word 6 is the value after "src".
        const std::optional<Ipv4Bytes> source = ParseIpv4(words[6].c_str());
        if (!source || !UnicastAddress(*source))
            return Refuse(why, "the source is not a unicast IPv4 address");
        change.source = *source;
    } else if (is({"route", "del", nullptr, "dev", nullptr})) {
        change.kind = Kind::RouteDelete;
    } else if (is({"neigh", "replace", nullptr, "lladdr", nullptr, "dev", nullptr, "nud", "permanent"})) {
        change.kind = Kind::NeighbourReplace;
        // As the builder writes it: lower-case, with colons.
        const std::optional<MacBytes> mac = ParseMacWithColons(words[4].c_str());
        if (!mac || !UnicastMac(*mac))
            return Refuse(why, "the MAC address is not a unicast MAC written xx:xx:xx:xx:xx:xx in lower case");
        change.mac = *mac;
        interfaceAt = 6;
    } else if (is({"neigh", "del", nullptr, "dev", nullptr})) {
        change.kind = Kind::NeighbourDelete;
    } else {
        return Refuse(why, "not one of the route or neighbour changes");
    }
    const bool route = change.kind == Kind::RouteReplace || change.kind == Kind::RouteDelete;
    // Route shapes carry "A.B.C.D/32" as word 2; neighbour shapes carry a bare address there.
    const std::optional<Ipv4Bytes> address = route ? ParseHostPrefix(words[2]) : ParseIpv4(words[2].c_str());
    if (!address)
        return Refuse(why, route ? "the destination is not an IPv4 address with /32"
                                 : "the address is not an IPv4 address");
    if (!UnicastAddress(*address))
        return Refuse(why, "the address is not a unicast address");
    change.address = *address;
    const std::string& interfaceName = words[interfaceAt];
    if (!ValidInterfaceName(interfaceName))
        return Refuse(why, "the interface name is not valid");
    change.interfaceName = interfaceName;
    return change;
}

CommandLine HostChangeCommand(const HostChange& change)
{
    switch (change.kind) {
    case HostChange::Kind::RouteReplace:
        return HostRouteCommand(change.address, change.source, change.interfaceName);
    case HostChange::Kind::RouteDelete:
        return HostRouteRemovalCommand(change.address, change.interfaceName);
    case HostChange::Kind::NeighbourReplace:
        return ArpEntryCommand(change.address, change.mac, change.interfaceName);
    case HostChange::Kind::NeighbourDelete:
        return ArpRemovalCommand(change.address, change.interfaceName);
    }
    // Reached only when kind holds a value outside the four enumerators; the result is then an
    // empty command line.
    return {};
}

} // namespace nicfw
