#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>

namespace nicfw {

// The UDP socket of one datagram operation: created, switched to
// non-blocking mode and bound to `localPort` on any local address by the
// constructor, closed by the destructor. The port is bound without
// SO_REUSEADDR or SO_REUSEPORT on purpose: a second operation started while
// one runs must fail at bind. Failed calls are logged under `category`,
// datagrams are hex-dumped at debug level.
class UdpSocket {
public:
    UdpSocket(const char* category, std::uint16_t localPort);

    // False when creating, switching or binding the socket failed.
    bool Ok() const { return fd_.Valid(); }
    int Fd() const { return fd_.Get(); }

    bool EnableBroadcast();
    // Sends and receives through network interface `name` only, whatever
    // the routes say (SO_BINDTODEVICE; no privilege needed for a socket
    // that is not yet bound to a device).
    bool BindToDevice(const char* name);

    // Sends `length` bytes to `address` (dotted decimal text) at `port`.
    // An address that is not a dotted-quad IPv4 text is a failed send.
    bool SendTo(const char* address, std::uint16_t port, const std::uint8_t* data, std::size_t length);

    // Takes one pending datagram, at most `capacity` bytes of it. Returns the
    // datagram's full length, which exceeds `capacity` when it was cut; 0 for
    // an empty datagram; -1 when none is pending or the receive failed.
    long Receive(std::uint8_t* buffer, std::size_t capacity);

private:
    const char* category_;
    UniqueFd fd_;
};

} // namespace nicfw
