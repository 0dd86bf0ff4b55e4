/*
 * Reads a pcapng trace and rebuilds it with the secret item values in UDP payloads masked.
 * MaskTraceFile writes a fresh section header keeping the file's comments, and one raw-IPv4
 * interface. It then writes each packet as an enhanced block after MaskUdpPayload has had its
 * chance to mask it, counting packets and masked datagrams.
 */
#include "report/MaskedTrace.h"

#include "protocol/DatagramSecrets.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngFormat.h"
#include "trace/PcapngReader.h"
#include "trace/PcapngWriter.h"

#include <algorithm>

namespace nicfw {
namespace {

constexpr char kApplication[] = "nicfw report";
constexpr char kInterfaceName[] = "nicfw";

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& block)
{
    to.insert(to.end(), block.begin(), block.end());
}

// Masks the secret items of a UDP packet's payload in place. The UDP
// checksum is cleared (IPv4 allows "none") rather than recomputed over
// bytes that are no longer what was sent. True when a byte changed.
bool MaskUdpPayload(std::vector<std::uint8_t>& packet)
{
    const auto parsed = trace::ParseIpv4Packet(packet);
    if (!parsed || parsed->protocol != trace::kProtocolUdp || parsed->payload.empty())
        return false;
    const std::vector<std::uint8_t> masked = MaskSecretItems(parsed->payload.data(), parsed->payload.size());
    // A payload that MaskSecretItems leaves unchanged, or returns at another size, is kept exactly
    // as captured.
    if (masked.size() != parsed->payload.size() || masked == parsed->payload)
        return false;
    // The header length is the low nibble of the first byte times 4; 0x45 gives 20. The payload
    // starts after that and the UDP header.
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0Fu) * 4;
    const std::size_t payloadAt = headerLength + trace::kUdpHeaderSize;
    std::copy(masked.begin(), masked.end(), packet.begin() + static_cast<std::ptrdiff_t>(payloadAt));
    // Bytes 6 and 7 of the UDP header hold the checksum; zero means no checksum.
    packet[headerLength + 6] = 0;
    packet[headerLength + 7] = 0;
    return true;
}

} // namespace

MaskedTrace MaskTraceFile(const std::string& path)
{
    MaskedTrace result;
    pcapng::Capture capture = pcapng::ReadPcapngFile(path);
    // A file that cannot be read yields only the error, with no bytes and zero counts.
    if (!capture.error.empty()) {
        result.error = capture.error;
        return result;
    }
    Append(result.bytes, pcapng::SectionHeaderBlock(kApplication, capture.sectionComments));
    Append(result.bytes, pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, kInterfaceName));
    for (pcapng::CapturedPacket& packet : capture.packets) {
        if (MaskUdpPayload(packet.data))
            ++result.maskedDatagrams;
        Append(result.bytes, pcapng::EnhancedPacketBlock(packet.microseconds, packet.data,
                                                         std::max(packet.originalLength, packet.data.size()),
                                                         packet.comments));
        ++result.packets;
    }
    return result;
}

} // namespace nicfw
