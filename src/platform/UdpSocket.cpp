#include "platform/UdpSocket.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace nicfw {

UdpSocket::UdpSocket(const char* category, std::uint16_t localPort, SecretFinder secrets, TraceSink* trace)
    : category_(category), secrets_(secrets), trace_(trace), localPort_(localPort)
{
    // Not inherited: a child started while the operation runs must not hold the port.
    UniqueSocket fd(OpenSocket(SOCK_DGRAM));
    if (!fd) {
        LogFailure(category_, "socket: %s", SocketErrorText(LastSocketError()).c_str());
        return;
    }
    if (!SetSocketBlocking(fd.Get(), false)) {
        // A blocking socket would hang the receives; treat it like a failed set-up.
        LogFailure(category_, "ioctl FIONBIO: %s", SocketErrorText(LastSocketError()).c_str());
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(localPort);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = LastSocketError();
        portInUse_ = SocketAddressInUse(error);
        LogFailure(category_, "bind port %u: %s", unsigned{localPort}, SocketErrorText(error).c_str());
        return;
    }
    // The trace names the address each datagram reached and when it came,
    // not when it was read; nothing else changes.
    if (trace_ != nullptr && !ReportDatagramArrivals(fd.Get()))
        LogFailure(category_, "setsockopt IP_PKTINFO/SO_TIMESTAMP: %s", SocketErrorText(LastSocketError()).c_str());
    // The port the trace names: the one bound, also when the system chose it.
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (trace_ != nullptr && ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
        localPort_ = ntohs(bound.sin_port);
    fd_ = std::move(fd);
}

void UdpSocket::Dump(const char* direction, const std::uint8_t* data, std::size_t length) const
{
    if (!DebugLogging())
        return;
    const std::vector<HiddenRange> hidden = secrets_ != nullptr ? secrets_(data, length) : std::vector<HiddenRange>{};
    LogHexDump(category_, direction, data, length, hidden);
}

void UdpSocket::Trace(const sockaddr_in& from, const sockaddr_in& to, const std::uint8_t* data, std::size_t captured,
                      std::size_t length, std::int64_t at) const
{
    std::vector<std::uint8_t> masked(data, data + captured);
    if (secrets_ != nullptr)
        MaskHiddenBytes(masked, secrets_(data, captured));
    trace_->Datagram(from, to, masked, length, at);
}

in_addr UdpSocket::SourceFor(const sockaddr_in& to) const
{
    // A socket connected to the same end, on the same device, gets the
    // source address the system gives this one's datagram; nothing is sent.
    in_addr source{};
    UniqueSocket probe(OpenSocket(SOCK_DGRAM));
    if (!probe)
        return source;
    int on = 1;
    ::setsockopt(probe.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    std::string ignored;
    if (!device_.empty())
        BindSocketToInterface(probe.Get(), device_.c_str(), ignored);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
        && ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&local), &length) == 0)
        source = local.sin_addr;
    return source;
}

bool UdpSocket::EnableBroadcast()
{
    int on = 1;
    if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        LogFailure(category_, "setsockopt SO_BROADCAST: %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    return true;
}

bool UdpSocket::BindToDevice(const char* name)
{
    std::string error;
    if (!BindSocketToInterface(fd_.Get(), name, error)) {
        LogFailure(category_, "bind to interface %s: %s", name, error.c_str());
        return false;
    }
    device_ = name;
    return true;
}

bool UdpSocket::SendTo(const char* address, std::uint16_t port, const std::uint8_t* data, std::size_t length)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (address == nullptr || ::inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        LogFailure(category_, "sendto: not an IPv4 address");
        return false;
    }
    Dump("->CARD", data, length);
    // Found and timed before the send, so that the trace has the datagram
    // leave before any answer to it arrives.
    sockaddr_in from{};
    std::int64_t leftAt = 0;
    if (trace_ != nullptr) {
        from.sin_family = AF_INET;
        from.sin_addr = SourceFor(to);
        from.sin_port = htons(localPort_);
        leftAt = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    }
    const auto sent = ::sendto(fd_.Get(), reinterpret_cast<const char*>(data), static_cast<int>(length), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        LogFailure(category_, "sendto %s:%u: %s", address, unsigned{port}, SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    if (trace_ != nullptr)
        Trace(from, to, data, length, length, leftAt);
    return true;
}

long UdpSocket::Receive(std::uint8_t* buffer, std::size_t capacity, sockaddr_in* from)
{
    // The datagram's real length, so one longer than the buffer is seen as such.
    sockaddr_in sender{};
    DatagramArrival arrival;
    const long got = ReceiveDatagram(fd_.Get(), buffer, capacity, sender, trace_ != nullptr ? &arrival : nullptr);
    if (got < 0) {
        const int error = LastSocketError();
        if (!SocketWouldBlock(error))
            LogFailure(category_, "recv: %s", SocketErrorText(error).c_str());
        return -1;
    }
    const std::size_t captured = std::min(static_cast<std::size_t>(got), capacity);
    Dump("<-CARD", buffer, captured);
    if (trace_ != nullptr) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(localPort_);
        to.sin_addr = arrival.to;
        Trace(sender, to, buffer, captured, static_cast<std::size_t>(got), arrival.at);
    }
    if (from != nullptr)
        *from = sender;
    return static_cast<long>(got);
}

long UdpSocket::ReceiveFrom(const char* address, std::uint16_t port, std::uint8_t* buffer, std::size_t capacity)
{
    in_addr peer{};
    if (address == nullptr || ::inet_pton(AF_INET, address, &peer) != 1)
        return -1;
    // More than a socket's receive buffer holds of small datagrams, so a
    // flood cannot hide the peer's answer; the bound keeps a flood that
    // outruns the reads from holding the UI thread here.
    constexpr int kStrangersPerCall = 1024;
    for (int stranger = 0; stranger < kStrangersPerCall; ++stranger) {
        sockaddr_in from{};
        const long got = Receive(buffer, capacity, &from);
        if (got < 0)
            return got;
        if (from.sin_family == AF_INET && from.sin_addr.s_addr == peer.s_addr && ntohs(from.sin_port) == port)
            return got;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        LogDebug(category_, "ignored %ld bytes from %s:%u, not from %s:%u", got, text, unsigned{ntohs(from.sin_port)},
                 address, unsigned{port});
    }
    return -1;
}

} // namespace nicfw
