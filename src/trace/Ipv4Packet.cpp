/*
 * Builds and parses the IPv4 packets of a trace. BuildUdpPacket and BuildTcpPacket each start from
 * Ipv4Header, append a transport header in network byte order through Put16 and Put32, copy in the
 * payload and then fill the transport checksum from a pseudo-header sum. ParseIpv4Packet goes the
 * other way: it checks each length against the span before reading through Get16 and Get32.
 * Checksums follow one path: SumOf adds big-endian 16-bit words into a 32-bit accumulator, and
 * Fold carries the high half back in and complements the result. Addresses are copied as the raw
 * in_addr bytes that sockaddr_in already holds in network order, while ports pass through ntohs
 * before Put16 writes them big-endian again.
 */
#include "trace/Ipv4Packet.h"

#include "platform/SocketHeaders.h"

#include <algorithm>
#include <cstring>

namespace nicfw::trace {
namespace {

// The time-to-live byte of every synthesized IPv4 header.
constexpr std::uint8_t kTtl = 64;
// The don't-fragment bit of the flags and fragment-offset word; only TCP packets set it, UDP
// passes 0.
constexpr std::uint16_t kDontFragment = 0x4000;
// The window every synthesized TCP segment advertises: the largest a 16-bit field holds.
constexpr std::uint16_t kTcpWindow = 65535;

// Writes big-endian at a fixed index rather than appending, so `out` must already be sized past
// at+1; 0x1234 becomes 0x12, 0x34.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// High half first, so 0x01020304 lands as 01 02 03 04.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    Put16(out, at, static_cast<std::uint16_t>(value >> 16));
    Put16(out, at + 2, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Big-endian read; the caller has checked that at+1 is inside `in`.
std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at)
{
    return (std::uint32_t{Get16(in, at)} << 16) | Get16(in, at + 2);
}

// Adds bytes as big-endian words onto `sum`, which lets a pseudo-header sum be carried in. An odd
// last byte counts as the high byte of a zero-padded word: {0x01,0x02,0x03} adds 0x0102 and
// 0x0300. A packet of at most 65535 bytes adds at most 32768 words of at most 0xFFFF, so the
// 32-bit total cannot wrap.
std::uint32_t SumOf(std::span<const std::uint8_t> bytes, std::uint32_t sum)
{
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    return sum;
}

// Carries the high half back in until it fits 16 bits, then complements. For example 0x2FFFE
// becomes 0xFFFE+2 = 0x10000, then 0+1 = 1, and the result is ~1 = 0xFFFE.
std::uint16_t Fold(std::uint32_t sum)
{
    while ((sum >> 16) != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// The IPv4 header for `payloadLength` bytes after it; the transport header
// and payload are appended by the caller.
std::vector<std::uint8_t> Ipv4Header(const sockaddr_in& from, const sockaddr_in& to, std::uint8_t protocol,
                                     std::size_t payloadLength, std::uint16_t id, std::uint16_t flags)
{
    std::vector<std::uint8_t> packet(kIpv4HeaderSize, 0);
    // Version 4 in the high nibble, header length 5 words (20 bytes) in the low one.
    packet[0] = 0x45;
    // Covers the header plus everything the caller appends; for UDP the kMaxUdpPayload cap keeps
    // 20+8+payload at most 65535.
    Put16(packet, 2, static_cast<std::uint16_t>(kIpv4HeaderSize + payloadLength));
    Put16(packet, 4, id);
    Put16(packet, 6, flags);
    packet[8] = kTtl;
    packet[9] = protocol;
    std::memcpy(packet.data() + 12, &from.sin_addr, 4);
    std::memcpy(packet.data() + 16, &to.sin_addr, 4);
    // Computed last, over these 20 bytes only, because it covers every field set above.
    Put16(packet, 10, InternetChecksum(packet));
    return packet;
}

// Source, destination, zero, protocol and length, summed.
std::uint32_t PseudoHeaderSum(const sockaddr_in& from, const sockaddr_in& to, std::uint8_t protocol,
                              std::size_t length)
{
    // Byte 8 stays zero; bytes 10-11 hold the transport length big-endian.
    std::uint8_t pseudo[12] = {};
    std::memcpy(pseudo, &from.sin_addr, 4);
    std::memcpy(pseudo + 4, &to.sin_addr, 4);
    pseudo[9] = protocol;
    pseudo[10] = static_cast<std::uint8_t>((length >> 8) & 0xFF);
    pseudo[11] = static_cast<std::uint8_t>(length & 0xFF);
    return SumOf(pseudo, 0);
}

} // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t sum)
{
    return Fold(SumOf(bytes, sum));
}

std::vector<std::uint8_t> BuildUdpPacket(const sockaddr_in& from, const sockaddr_in& to,
                                         std::span<const std::uint8_t> payload, std::size_t originalLength,
                                         std::uint16_t id)
{
    // At most kMaxUdpPayload captured bytes are carried; any more are dropped.
    payload = payload.first(std::min(payload.size(), kMaxUdpPayload));
    // The length the headers claim: the original length, never less than the bytes carried and
    // never above the cap. With originalLength 100 and 40 bytes this gives 100 and udpLength 108,
    // so the packet says more than it carries. With originalLength 0 it gives 40.
    const std::size_t wireLength = std::min(std::max(originalLength, payload.size()), kMaxUdpPayload);
    const std::size_t udpLength = kUdpHeaderSize + wireLength;
    std::vector<std::uint8_t> packet = Ipv4Header(from, to, kProtocolUdp, udpLength, id, 0);
    // Offset of the UDP header, right after the 20-byte IPv4 header.
    const std::size_t udp = packet.size();
    // The checksum field at udp+6 stays 0 unless the whole payload is present.
    packet.resize(udp + kUdpHeaderSize, 0);
    Put16(packet, udp, ntohs(from.sin_port));
    Put16(packet, udp + 2, ntohs(to.sin_port));
    Put16(packet, udp + 4, static_cast<std::uint16_t>(udpLength));
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The missing bytes of a cut datagram cannot be summed, so it keeps checksum 0.
    if (wireLength == payload.size()) {
        const std::uint32_t pseudo = PseudoHeaderSum(from, to, kProtocolUdp, udpLength);
        // Sums the UDP header, whose checksum field is still 0, and the payload, starting from the
        // pseudo-header sum.
        std::uint16_t sum = InternetChecksum(std::span(packet).subspan(udp), pseudo);
        // 0 means "no checksum" in UDP; a computed 0 is sent as all ones.
        Put16(packet, udp + 6, sum == 0 ? 0xFFFF : sum);
    }
    return packet;
}

std::vector<std::uint8_t> BuildTcpPacket(const sockaddr_in& from, const sockaddr_in& to, const TcpHeader& tcp,
                                         std::span<const std::uint8_t> payload, std::uint16_t id)
{
    // No TCP options, so the header is always 20 bytes.
    const std::size_t tcpLength = kTcpHeaderSize + payload.size();
    std::vector<std::uint8_t> packet = Ipv4Header(from, to, kProtocolTcp, tcpLength, id, kDontFragment);
    const std::size_t at = packet.size();
    packet.resize(at + kTcpHeaderSize, 0);
    Put16(packet, at, ntohs(from.sin_port));
    Put16(packet, at + 2, ntohs(to.sin_port));
    Put32(packet, at + 4, tcp.seq);
    // The acknowledgment number is written only when the ACK flag is set and is zero otherwise,
    // for example on an opening SYN.
    Put32(packet, at + 8, (tcp.flags & kTcpAck) != 0 ? tcp.ack : 0);
    // The data offset in 32-bit words goes in the high nibble: 20/4 = 5 gives 0x50.
    packet[at + 12] = static_cast<std::uint8_t>((kTcpHeaderSize / 4) << 4);
    packet[at + 13] = tcp.flags;
    Put16(packet, at + 14, kTcpWindow);
    packet.insert(packet.end(), payload.begin(), payload.end());
    const std::uint32_t pseudo = PseudoHeaderSum(from, to, kProtocolTcp, tcpLength);
    // Bytes 16-17 of the TCP header; the sum covers the header with that field still zero plus the
    // payload.
    Put16(packet, at + 16, InternetChecksum(std::span(packet).subspan(at), pseudo));
    return packet;
}

std::optional<ParsedPacket> ParseIpv4Packet(std::span<const std::uint8_t> packet)
{
    // Needs a whole minimal header and version nibble 4 before any field is read.
    if (packet.size() < kIpv4HeaderSize || (packet[0] >> 4) != 4)
        return std::nullopt;
    // The header length nibble counts 32-bit words: 0x46 gives 24 bytes, of which 4 are options
    // and are skipped.
    const std::size_t headerLength = std::size_t{packet[0] & 0x0Fu} * 4;
    const std::size_t totalLength = Get16(packet, 2);
    // The mask 0x3FFF covers the more-fragments flag and the 13-bit offset; don't-fragment is
    // ignored.
    const std::uint16_t fragment = Get16(packet, 6);
    // A fragment other than a whole datagram's only one carries no ports to trust.
    if (headerLength < kIpv4HeaderSize || headerLength > packet.size() || totalLength < headerLength
        || (fragment & 0x3FFF) != 0)
        return std::nullopt;
    ParsedPacket parsed;
    parsed.protocol = packet[9];
    std::memcpy(&parsed.source, packet.data() + 12, 4);
    std::memcpy(&parsed.destination, packet.data() + 16, 4);
    // The body ends at the IPv4 total length or at the end of the captured bytes, whichever comes
    // first, so trailing bytes past totalLength are ignored. With totalLength 1500, a 20-byte
    // header and 200 bytes captured, body is 180 and bodyOnWire is 1480.
    const std::span<const std::uint8_t> body =
        packet.subspan(headerLength, std::min(packet.size(), totalLength) - headerLength);
    const std::size_t bodyOnWire = totalLength - headerLength;
    std::span<const std::uint8_t> payload;
    std::size_t payloadOnWire = 0;
    if (parsed.protocol == kProtocolUdp) {
        if (body.size() < kUdpHeaderSize)
            return std::nullopt;
        const std::size_t udpLength = Get16(body, 4);
        // The UDP length is checked against what the IP header claims, not against what was
        // captured, so a cut capture still parses.
        if (udpLength < kUdpHeaderSize || udpLength > bodyOnWire)
            return std::nullopt;
        parsed.sourcePort = Get16(body, 0);
        parsed.destinationPort = Get16(body, 2);
        // The payload stops at the UDP length or the captured end, whichever comes first.
        payload = body.subspan(kUdpHeaderSize, std::min(body.size(), udpLength) - kUdpHeaderSize);
        payloadOnWire = udpLength - kUdpHeaderSize;
    } else if (parsed.protocol == kProtocolTcp) {
        if (body.size() < kTcpHeaderSize)
            return std::nullopt;
        // The data offset in words from the high nibble; any TCP options are skipped. The offset
        // must lie inside the captured bytes, so a capture that ends inside the options is
        // refused.
        const std::size_t offset = static_cast<std::size_t>(body[12] >> 4) * 4;
        if (offset < kTcpHeaderSize || offset > body.size())
            return std::nullopt;
        parsed.sourcePort = Get16(body, 0);
        parsed.destinationPort = Get16(body, 2);
        parsed.tcp.seq = Get32(body, 4);
        parsed.tcp.ack = Get32(body, 8);
        parsed.tcp.flags = body[13];
        payload = body.subspan(offset);
        // This cannot underflow: offset is at most body.size(), which is at most bodyOnWire.
        payloadOnWire = bodyOnWire - offset;
    } else {
        return std::nullopt;
    }
    parsed.payload.assign(payload.begin(), payload.end());
    // Set when fewer payload bytes were captured than the headers claim, e.g. 160 of 1460.
    parsed.cut = payload.size() < payloadOnWire;
    return parsed;
}

// Formats a network-order address as dotted decimal through inet_ntop into a zeroed buffer of
// INET_ADDRSTRLEN bytes.
std::string AddressText(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace nicfw::trace
