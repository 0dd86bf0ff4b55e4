/*
 * Finds this host's IPv4 address from its host name, or else from the source address the kernel
 * picks for a broadcast to the card port. Each helper logs its own failure and returns false, so
 * LookUpHostAddress only chooses between the two and formats the result.
 */
#include "platform/HostAddress.h"

#include "platform/Log.h"
#include "platform/Sockets.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nicfw {
namespace {

constexpr const char* kLog = "hostaddr";
constexpr int kHostNameSize = 50;
constexpr std::uint16_t kCardPort = 8450;

bool AddressOfHostName(in_addr& address)
{
    char name[kHostNameSize] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte still ends a
    // truncated name.
    if (gethostname(name, sizeof name - 1) != 0) {
        LogFailure(kLog, "gethostname: %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        LogFailure(kLog, "getaddrinfo(%s): %s", name, AddressLookupErrorText(rc).c_str());
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    return true;
}

bool HeldByLocalInterface(in_addr address)
{
    return !InterfaceHoldingAddress(reinterpret_cast<const std::uint8_t*>(&address.s_addr)).empty();
}

bool IsLoopback(in_addr address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

// Connecting a UDP socket only chooses a route and a source address; nothing is sent.
bool SourceAddressForBroadcast(in_addr& address)
{
    UniqueSocket fd(OpenSocket(SOCK_DGRAM));
    if (!fd) {
        LogFailure(kLog, "socket: %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    const int on = 1;
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        LogFailure(kLog, "setsockopt(SO_BROADCAST): %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kCardPort);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        LogFailure(kLog, "connect(255.255.255.255:%u): %s", kCardPort, SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        LogFailure(kLog, "getsockname: %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    // A wildcard source gives no usable host address, so it counts as a failure.
    if (local.sin_addr.s_addr == htonl(INADDR_ANY))
        return false;
    address = local.sin_addr;
    return true;
}

} // namespace

int LookUpHostAddress(char* out, std::size_t size)
{
    in_addr address{};
    const bool named = AddressOfHostName(address);
    // The host name's address is used only when it resolves, is not loopback and is held by a
    // local interface; otherwise the broadcast route decides, and when both fail the result is 0.
    if (!named || IsLoopback(address) || !HeldByLocalInterface(address)) {
        if (!SourceAddressForBroadcast(address))
            return 0;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr || std::strlen(text) >= size)
        return 0;
    std::snprintf(out, size, "%s", text);
    return 1;
}

} // namespace nicfw
