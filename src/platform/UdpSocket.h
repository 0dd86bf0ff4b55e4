#pragma once

#include "platform/Log.h"
#include "platform/Sockets.h"
#include "platform/TraceSink.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nicfw {

// The UDP socket of one datagram operation: created, switched to
// non-blocking mode and bound to `localPort` on any local address by the
// constructor, closed by the destructor. The port is bound without
// SO_REUSEADDR or SO_REUSEPORT on purpose: a second operation started while
// one runs must fail at bind. Failed calls are logged under `category`,
// datagrams are hex-dumped at debug level, with the ranges that
// `secrets` finds in a datagram written as "**". With a `trace`, every
// datagram sent and received goes there too, its secret ranges masked the
// same way, with the real addresses of both ends.
class UdpSocket {
public:
    using SecretFinder = std::vector<HiddenRange> (*)(const std::uint8_t* data, std::size_t length);

    UdpSocket(const char* category, std::uint16_t localPort, SecretFinder secrets, TraceSink* trace = nullptr);

    // False when creating, switching or binding the socket failed.
    bool Ok() const { return fd_.Valid(); }
    // The port was taken by another socket (another program, or another
    // run of this one): the set-up failed for that reason.
    bool PortInUse() const { return portInUse_; }
    int Fd() const { return fd_.Get(); }

    bool EnableBroadcast();
    // Sends and receives through network interface `name` only, whatever
    // the routes say (BindSocketToInterface).
    bool BindToDevice(const char* name);

    // Sends `length` bytes to `address` (dotted decimal text) at `port`.
    // An address that is not a dotted-quad IPv4 text is a failed send.
    bool SendTo(const char* address, std::uint16_t port, const std::uint8_t* data, std::size_t length);

    // Takes one pending datagram, at most `capacity` bytes of it. Returns the
    // datagram's full length, which exceeds `capacity` when it was cut; 0 for
    // an empty datagram; -1 when none is pending or the receive failed.
    // With `from`, the sender's address is written there.
    long Receive(std::uint8_t* buffer, std::size_t capacity, sockaddr_in* from = nullptr);

    // As Receive, but only a datagram that came from `address` (dotted
    // decimal text) port `port` is taken; datagrams from anyone else are
    // dropped (logged at debug level) and the next one is tried. -1 when
    // nothing from that peer is pending, also when `address` is no IPv4 text.
    long ReceiveFrom(const char* address, std::uint16_t port, std::uint8_t* buffer, std::size_t capacity);

private:
    void Dump(const char* direction, const std::uint8_t* data, std::size_t length) const;
    void Trace(const sockaddr_in& from, const sockaddr_in& to, const std::uint8_t* data, std::size_t captured,
               std::size_t length, std::int64_t at) const;
    // The address this host sends from to `to`, as the kernel picks it.
    in_addr SourceFor(const sockaddr_in& to) const;

    const char* category_;
    SecretFinder secrets_;
    TraceSink* trace_;
    std::uint16_t localPort_;
    std::string device_;
    UniqueSocket fd_;
    bool portInUse_ = false;
};

} // namespace nicfw
