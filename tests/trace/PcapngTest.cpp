// The pcapng blocks as written and read back, the reader's refusals, and
// the synthesized IPv4 packets.
#include "Endpoint.h"

#include "trace/Ipv4Packet.h"
#include "trace/PcapngFormat.h"
#include "trace/PcapngReader.h"
#include "trace/PcapngWriter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Header()
{
    // A section header followed by one IPv4 interface block is the start every built file shares,
    // and the refusal offsets count from its size.
    return Concat({pcapng::SectionHeaderBlock("test"), pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, "if")});
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    // Writes in this machine's byte order, overwriting a field at a known offset.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(Pcapng, WrittenBlocksReadBackWithTimesLengthsAndComments)
{
    const Bytes query = trace::BuildUdpPacket(End("10.77.0.1", 8451), End("255.255.255.255", 8450),
                                              Bytes{0x21, 0x03, 'H', 'B', 'M', 0x01, 0x00}, 7, 1);
    const Bytes cut = trace::BuildUdpPacket(End("10.77.1.20", 8450), End("10.77.0.1", 8451), Bytes(500, 'x'), 600, 2);
    // The second packet's original length is 100 bytes more than it captured, so the reader must
    // keep the two lengths apart. It also carries two comments that must come back in order.
    const Bytes file = Concat({Header(), pcapng::EnhancedPacketBlock(1'700'000'000'123'456, query, query.size(), {}),
                               pcapng::EnhancedPacketBlock(1'700'000'001'000'001, cut, cut.size() + 100,
                                                           {"dialog 134 opened", "host change: ip neigh del"})});
    // Every pcapng block is a multiple of 4 long, so the whole file must be too.
    ASSERT_EQ(file.size() % 4, 0u);

    const pcapng::Capture capture = pcapng::ReadPcapng(file);
    ASSERT_EQ(capture.error, "");
    ASSERT_EQ(capture.packets.size(), 2u);
    EXPECT_EQ(capture.packets[0].microseconds, 1'700'000'000'123'456);
    EXPECT_EQ(capture.packets[0].data, query);
    EXPECT_TRUE(capture.packets[0].comments.empty());
    EXPECT_EQ(capture.packets[1].microseconds, 1'700'000'001'000'001);
    EXPECT_EQ(capture.packets[1].data, cut);
    EXPECT_EQ(capture.packets[1].originalLength, cut.size() + 100);
    EXPECT_EQ(capture.packets[1].comments, (std::vector<std::string>{"dialog 134 opened", "host change: ip neigh del"}));
}

TEST(Pcapng, ReadsASectionOfTheOtherByteOrderAndEthernetFrames)
{
    // A big-endian section with one Ethernet interface whose clock counts
    // milliseconds, as another capture program may write it.
    const Bytes ip = trace::BuildUdpPacket(End("10.0.0.2", 8450), End("10.0.0.1", 8451), Bytes{'h', 'b', 'm'}, 3, 7);
    // Twelve bytes stand for the two MAC addresses, followed by EtherType 0x0800 for IPv4.
    Bytes frame(12, 0x02);
    frame.push_back(0x08);
    frame.push_back(0x00);
    frame.insert(frame.end(), ip.begin(), ip.end());
    // Packet data in a block is padded to a 4-byte boundary.
    frame.resize(pcapng::PaddedTo4(frame.size()), 0);
    auto be32 = [](Bytes& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    Bytes file;
    // The section header block uses type 0x0A0D0D0A and total length 28. The byte-order magic is
    // written big-endian so the reader must detect the other order, and version 1.0 follows.
    be32(file, 0x0A0D0D0A); be32(file, 28); be32(file, 0x1A2B3C4D); be32(file, 0x00010000);
    // The section length of all ones means unspecified, followed by the trailing copy of the block
    // length.
    be32(file, 0xFFFFFFFF); be32(file, 0xFFFFFFFF); be32(file, 28);
    // The interface block has type 1 and length 32, link type 1 (Ethernet) in the upper half of
    // the next word, and a snapshot length of 0.
    be32(file, 1); be32(file, 32); be32(file, 0x00010000); be32(file, 0);
    // Option 9 (if_tsresol), one byte long, has the value 3, so timestamps count units of 10^-3
    // seconds. End-of-options and the trailing length close the block.
    be32(file, 0x00090001); be32(file, 0x03000000); be32(file, 0); be32(file, 32);
    // The 28 bytes of fixed packet-block fields plus the 4-byte trailing length make 32, added to
    // the padded frame.
    const std::uint32_t epb = 32 + static_cast<std::uint32_t>(frame.size());
    // The enhanced packet block has type 6 and sits on interface 0, with timestamp high word 0 and
    // low word 1500.
    be32(file, 6); be32(file, epb); be32(file, 0); be32(file, 0); be32(file, 1500);
    // The captured and original lengths are both the 14-byte Ethernet header plus the IP packet,
    // without padding.
    be32(file, static_cast<std::uint32_t>(14 + ip.size())); be32(file, static_cast<std::uint32_t>(14 + ip.size()));
    file.insert(file.end(), frame.begin(), frame.end());
    be32(file, epb);

    const pcapng::Capture capture = pcapng::ReadPcapng(file);
    ASSERT_EQ(capture.error, "");
    ASSERT_EQ(capture.packets.size(), 1u);
    EXPECT_EQ(capture.packets[0].data, ip);
    // 1500 milliseconds at 1000 microseconds each give 1,500,000.
    EXPECT_EQ(capture.packets[0].microseconds, 1'500'000);
}

struct Refusal {
    const char* name;
    std::function<Bytes()> file;
    const char* reason;
};

class PcapngRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PcapngRefusal, IsRefusedWithItsReason)
{
    const pcapng::Capture capture = pcapng::ReadPcapng(GetParam().file());
    EXPECT_TRUE(capture.packets.empty());
    // The reason need only appear within the error text, not match it whole.
    EXPECT_NE(capture.error.find(GetParam().reason), std::string::npos) << capture.error;
}

Bytes OnePacket()
{
    // With 9 payload bytes the packet is 20 + 8 + 9 = 37 bytes, padded to 40 in its block, which
    // the option case counts on.
    const Bytes packet = trace::BuildUdpPacket(End("10.0.0.1", 8451), End("10.0.0.2", 8450), Bytes(9, 1), 9, 1);
    return Concat({Header(), pcapng::EnhancedPacketBlock(1, packet, packet.size(), {"note"})});
}

// Offsets count from the end of Header(), where the packet block starts. +4 is its total length,
// +8 its interface number and +8+12 its captured length, and the file's last four bytes are its
// trailing length. 30 is no multiple of 4, 0x7FFFFFF0 far exceeds the file, and interface 3 was
// never described because Header() holds a single interface. Cutting to 5 bytes past Header()
// leaves less than a block header.
INSTANTIATE_TEST_SUITE_P(
    Files, PcapngRefusal,
    ::testing::Values(
        Refusal{"Empty", [] { return Bytes{}; }, "empty"},
        Refusal{"Text", [] { return Bytes(64, 'a'); }, "does not begin with a section header"},
        Refusal{"NoMagic", [] { Bytes f = Header(); Put32(f, 8, 0x12345678); return f; }, "no byte-order magic"},
        Refusal{"CutInsideABlock", [] { Bytes f = OnePacket(); f.resize(f.size() - 10); return f; }, "truncated"},
        Refusal{"CutInsideAHeader", [] { Bytes f = OnePacket(); f.resize(Header().size() + 5); return f; }, "truncated"},
        Refusal{"LengthPastTheEnd",
                [] { Bytes f = OnePacket(); Put32(f, Header().size() + 4, 0x7FFFFFF0); return f; },
                "runs past the end of the file"},
        Refusal{"LengthNotAWholeBlock", [] { Bytes f = OnePacket(); Put32(f, Header().size() + 4, 30); return f; },
                "not a whole block"},
        Refusal{"TrailerDisagrees", [] { Bytes f = OnePacket(); Put32(f, f.size() - 4, 12); return f; },
                "trailing length disagrees"},
        Refusal{"CapturedPastItsBlock",
                [] { Bytes f = OnePacket(); Put32(f, Header().size() + 8 + 12, 4000); return f; },
                "runs past its block"},
        Refusal{"UndescribedInterface",
                [] { Bytes f = OnePacket(); Put32(f, Header().size() + 8, 3); return f; },
                "which no block described"},
        Refusal{"OtherLinkType",
                [] { return Concat({pcapng::SectionHeaderBlock("x"), pcapng::InterfaceDescriptionBlock(105, "wifi")}); },
                "link type 105"},
        Refusal{"OptionPastItsBlock",
                [] {
                    Bytes f = OnePacket();
                    // The comment option's length, after the packet's padded bytes.
                    const std::size_t option = Header().size() + 8 + 20 + pcapng::PaddedTo4(20 + 8 + 9);
                    // The 8 + 20 bytes skip the block's fixed fields and the 37-byte packet pads
                    // to 40, so `option` points at the option's code. Bytes +2 and +3 are its
                    // length, set here far beyond what the block has left.
                    f[option + 2] = 0xF0;
                    f[option + 3] = 0x00;
                    return f;
                },
                "option runs past its block"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Ipv4Packet, ChecksumsHoldAndParseGivesBackWhatWasBuilt)
{
    const Bytes payload{'h', 'b', 'm', 0x00, 0x06, 1, 2, 3, 4, 5, 6};
    const Bytes udp = trace::BuildUdpPacket(End("10.77.1.20", 8450), End("10.77.0.1", 8451), payload, payload.size(), 9);
    // A header or a segment with its checksum sums to zero.
    EXPECT_EQ(trace::InternetChecksum(std::span(udp).first(trace::kIpv4HeaderSize)), 0);
    // The UDP pseudo-header holds both addresses, a zero byte, the protocol and the UDP length.
    // That length is 8 + 11 = 19 here, small enough for the low byte alone.
    std::uint8_t pseudo[12] = {10, 77, 1, 20, 10, 77, 0, 1, 0, trace::kProtocolUdp, 0,
                               static_cast<std::uint8_t>(udp.size() - trace::kIpv4HeaderSize)};
    std::uint32_t sum = 0;
    // Sums the pseudo-header as big-endian 16-bit words and passes the total as the checksum's
    // starting sum.
    for (int i = 0; i < 12; i += 2)
        sum += static_cast<std::uint32_t>((pseudo[i] << 8) | pseudo[i + 1]);
    EXPECT_EQ(trace::InternetChecksum(std::span(udp).subspan(trace::kIpv4HeaderSize), sum), 0);

    const auto parsed = trace::ParseIpv4Packet(udp);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(trace::AddressText(parsed->source), "10.77.1.20");
    EXPECT_EQ(trace::AddressText(parsed->destination), "10.77.0.1");
    EXPECT_EQ(parsed->sourcePort, 8450);
    EXPECT_EQ(parsed->destinationPort, 8451);
    EXPECT_EQ(parsed->payload, payload);
    EXPECT_FALSE(parsed->cut);

    // The sequence, acknowledgement and flag values given here must come back unchanged from
    // parsing.
    const Bytes segment = trace::BuildTcpPacket(End("10.77.0.1", 40000), End("10.77.1.20", 21),
                                                {1000, 2000, trace::kTcpPsh | trace::kTcpAck}, Bytes{'Q', 'U', 'I', 'T'}, 3);
    const auto tcp = trace::ParseIpv4Packet(segment);
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->tcp.seq, 1000u);
    EXPECT_EQ(tcp->tcp.ack, 2000u);
    EXPECT_EQ(tcp->tcp.flags, trace::kTcpPsh | trace::kTcpAck);
    EXPECT_EQ(tcp->payload, (Bytes{'Q', 'U', 'I', 'T'}));

    // A capture cut short of what the headers say is read as cut, never past its end.
    const auto cut = trace::ParseIpv4Packet(std::span(udp).first(udp.size() - 4));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->cut);
    // The 4 bytes dropped from the end come out of the 11-byte payload, leaving 7.
    EXPECT_EQ(cut->payload.size(), payload.size() - 4);
    // 24 bytes hold the IPv4 header but only half of the 8-byte UDP header, so parsing fails
    // instead of reading past the end.
    EXPECT_FALSE(trace::ParseIpv4Packet(std::span(udp).first(trace::kIpv4HeaderSize + 4)));
}

} // namespace
} // namespace nicfw::test
