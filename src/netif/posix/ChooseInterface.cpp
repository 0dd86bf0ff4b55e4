/*
 * Checks a user-given interface name in three steps: its syntax, its existence through
 * if_nametoindex, then its first IPv4 address from getifaddrs. The first step that fails becomes
 * the problem, and the name is kept for the refusal text.
 */
#include "netif/NetworkInterface.h"

#include "platform/Log.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace nicfw {
namespace {

constexpr char kLog[] = "netif";

// The kernel's own rule for interface names: 1 to 15 bytes, not "." or
// "..", no slash, colon or white space.
bool IsInterfaceName(std::string_view name)
{
    // IFNAMSIZ counts the terminator, so with Linux's 16 a 15-byte name passes and a 16-byte one
    // fails.
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || byte <= ' ' || byte == 0x7F)
            return false;
    }
    return true;
}

} // namespace

ChosenInterface ChooseInterface(std::string_view name)
{
    ChosenInterface choice;
    choice.name = std::string(name);
    if (!IsInterfaceName(name)) {
        choice.problem = InterfaceProblem::BadName;
        return choice;
    }
    if (if_nametoindex(choice.name.c_str()) == 0) {
        choice.problem = InterfaceProblem::NoSuchInterface;
        return choice;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        LogFailure(kLog, "getifaddrs: %s", std::strerror(errno));
        // A failed getifaddrs is reported as NoIpv4Address because no address could be found; the
        // cause goes only to the log.
        choice.problem = InterfaceProblem::NoIpv4Address;
        return choice;
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    // getifaddrs lists an interface's primary address before its secondary ones.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs gives one entry per address, so entries without an address, of another family
        // or of another interface are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr
            || choice.name != entry->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // A conversion failure moves on to the next entry rather than ending the search.
        if (inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text) != nullptr) {
            choice.address = text;
            return choice;
        }
    }
    choice.problem = InterfaceProblem::NoIpv4Address;
    return choice;
}

} // namespace nicfw
