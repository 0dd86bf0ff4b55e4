#pragma once

#include "platform/SocketHeaders.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nicfw::trace {

// IPv4 packets with a UDP or TCP header in front of what a socket saw, as
// a raw-IPv4 capture holds them, with correct header checksums.
inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kUdpHeaderSize = 8;
inline constexpr std::size_t kTcpHeaderSize = 20;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
// The most payload one synthesized packet carries.
inline constexpr std::size_t kMaxUdpPayload = 65535 - kIpv4HeaderSize - kUdpHeaderSize;
inline constexpr std::size_t kTcpSegmentPayload = 1460;

enum TcpFlags : std::uint8_t {
    kTcpFin = 0x01,
    kTcpSyn = 0x02,
    kTcpRst = 0x04,
    kTcpPsh = 0x08,
    kTcpAck = 0x10,
};

struct TcpHeader {
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint8_t flags = 0;
};

// A UDP datagram of which `payload` was captured, `originalLength` bytes
// long on the wire. A cut datagram gets no UDP checksum (0: none computed).
std::vector<std::uint8_t> BuildUdpPacket(const sockaddr_in& from, const sockaddr_in& to,
                                         std::span<const std::uint8_t> payload, std::size_t originalLength,
                                         std::uint16_t id);
std::vector<std::uint8_t> BuildTcpPacket(const sockaddr_in& from, const sockaddr_in& to, const TcpHeader& tcp,
                                         std::span<const std::uint8_t> payload, std::uint16_t id);

// What a packet of a capture says, read with every length checked.
struct ParsedPacket {
    std::uint32_t source = 0;      // network order, as in_addr holds it
    std::uint32_t destination = 0;
    std::uint8_t protocol = 0;
    std::uint16_t sourcePort = 0;  // host order
    std::uint16_t destinationPort = 0;
    TcpHeader tcp;                 // TCP only
    std::vector<std::uint8_t> payload;
    // The payload is shorter than its headers say (a cut capture).
    bool cut = false;
};

// An IPv4 packet carrying UDP or TCP; nullopt for anything else (another
// protocol, a fragment, headers that do not fit).
std::optional<ParsedPacket> ParseIpv4Packet(std::span<const std::uint8_t> packet);

// The Internet checksum of `bytes`, starting from `sum`.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

std::string AddressText(std::uint32_t networkOrder);

} // namespace nicfw::trace
