// The Wireshark dissector of the card protocol (resources/wireshark/nicfw.lua)
// run by tshark on a trace of good, masked and malformed datagrams.
#include "Endpoint.h"

#include "protocol/CardParameters.h"
#include "protocol/FakeCard.h"
#include "support/Lab.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngFormat.h"
#include "trace/PcapngWriter.h"
#include "transfer/ScratchDirectory.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

// The tool is looked for at this fixed path only.
constexpr char kTshark[] = "/usr/bin/tshark";
// The dissector is loaded from the source tree that NICFW_SOURCE_DIR names.
const std::string kDissector = std::string(NICFW_SOURCE_DIR) + "/resources/wireshark/nicfw.lua";

// Item 0x17 as a card sends it: `plain` padded with zeros to 32 bytes, scrambled.
Bytes ScrambledSecret(const std::string& plain)
{
    // Zero-filled, so every byte after `plain` is zero before scrambling. Frame 4 relies on those
    // zeros to show an error once one is flipped.
    std::uint8_t field[33] = {};
    std::copy(plain.begin(), plain.end(), field);
    std::uint8_t scrambled[33];
    // Only 32 bytes are scrambled and returned.
    ScrambleText(scrambled, field, 32);
    return Bytes(scrambled, scrambled + 32);
}

Bytes Write(const Bytes& secret)
{
    // Builds a settings write, kind 2 in the trace, whose last item is 0x17. The secret's size is
    // its length byte and the secret follows; the bytes before it are fixed.
    Bytes write = {0x21, 0x03, 'H', 'B', 'M', 0x02, 0x01, 4, 10, 77, 1, 20, 0x17, static_cast<std::uint8_t>(secret.size())};
    write.insert(write.end(), secret.begin(), secret.end());
    return write;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(Dissector, NamesKindsAndItemsHidesTheSecretAndFlagsMalformedDatagrams)
{
    ASSERT_EQ(::access(kTshark, X_OK), 0) << "tshark is missing: scripts/setup installs it";
    const std::string plainSecret = "pw4card";
    // The reply carries the seven-character secret "pw4card", which shows as "hidden (7
    // characters)" on frame 2.
    const Bytes reply = ReplyBuilder()
                            .Mac({0x02, 0x00, 0x00, 0x12, 0x34, 0x56})
                            .Ip(10, 77, 1, 20)
                            .Item(0x1D, {255, 255, 0, 0})
                            .Item(0x04, {0x80, 0x25})
                            .Item(0x05, {0xFF})
                            .Name("OFFICE-LASER")
                            .Text(0x06, "2nd floor")
                            .Item(0x17, ScrambledSecret(plainSecret))
                            .HardwareType("HW-100")
                            .Version("1.02")
                            .End();
    Bytes badlyScrambled = ScrambledSecret("ab");
    // Byte 20 lies well past the two-character text. After descrambling, the zero padding is no
    // longer zero, giving frame 4's "bad: bytes after the text's end", while the text still reads
    // as 2 characters.
    badlyScrambled[20] ^= 0x55; // a byte after the text's end
    Bytes shortSecret = ScrambledSecret("ab");
    // One byte short of 32, which frame 5 reports as "bad: 31 bytes".
    shortSecret.pop_back();
    Bytes cutShort = ReplyBuilder().Mac({2, 0, 0, 1, 2, 3}).Build();
    // Item 0x07 claims 40 value bytes but only 'N' and 'A' follow. Frame 6 still shows the MAC and
    // raises an error.
    cutShort.insert(cutShort.end(), {0x07, 40, 'N', 'A'});
    // The datagrams are listed in tshark's frame numbering, from 1.
    const std::vector<Bytes> datagrams = {
        {0x21, 0x03, 'H', 'B', 'M', 0x01, 0x00},                 // 1 query
        reply,                                                   // 2 reply, secret in the clear
        Write(Bytes(32, '*')),                                   // 3 settings write, secret masked
        Write(badlyScrambled),                                   // 4 not a text once descrambled
        Write(shortSecret),                                      // 5 31 bytes in a write
        cutShort,                                                // 6 an item past the end
        {'N', 'O', 'T', ' ', 'A', ' ', 'R', 'E', 'P', 'L', 'Y'}, // 7 no card datagram
    };
    ScratchDirectory scratch;
    const std::string path = (scratch.Path() / "cases.pcapng").string();
    {
        std::ofstream file(path, std::ios::binary);
        const auto put = [&file](const Bytes& block) {
            file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        };
        put(pcapng::SectionHeaderBlock("test"));
        put(pcapng::InterfaceDescriptionBlock(pcapng::kLinkTypeIpv4, "test"));
        // The start time is in microseconds. `at += 1000` advances 1 ms before each packet, so
        // frame 1 lies at the start plus 1000.
        std::int64_t at = 1'700'000'000'000'000;
        for (const Bytes& datagram : datagrams) {
            // Datagrams beginning with 'h' go from the card's address and port 8450 to the host's
            // 8451. Every other datagram, datagram 7 included, goes the other way.
            const bool fromCard = datagram.size() >= 3 && datagram[0] == 'h';
            const Bytes packet = fromCard ? trace::BuildUdpPacket(End("10.77.1.20", 8450), End("10.77.0.1", 8451),
                                                                  datagram, datagram.size(), 1)
                                          : trace::BuildUdpPacket(End("10.77.0.1", 8451), End("10.77.1.20", 8450),
                                                                  datagram, datagram.size(), 1);
            // Captured and original lengths are equal, so no frame is cut.
            put(pcapng::EnhancedPacketBlock(at += 1000, packet, packet.size(), {}));
        }
    }

    std::string out;
    // Prints one line per frame with 14 columns separated by |, empty where a field is absent.
    // Kinds read 1 for the query, 2 for writes and 3 for replies, and tshark must exit with 0.
    ASSERT_EQ(RunProgram({kTshark, "-X", "lua_script:" + kDissector, "-r", path, "-T", "fields", "-E", "separator=|",
                          "-e", "frame.number", "-e", "nicfw.kind", "-e", "nicfw.cardName", "-e", "nicfw.ipAddress",
                          "-e", "nicfw.subnetMask", "-e", "nicfw.macAddress", "-e", "nicfw.baudRate", "-e",
                          "nicfw.mode05", "-e", "nicfw.text06", "-e", "nicfw.hardwareType", "-e",
                          "nicfw.firmwareVersion", "-e", "nicfw.secret", "-e", "nicfw.scrambling", "-e",
                          "_ws.expert.severity"},
                         &out),
              0);
    // Severity 8388608 is an expert-info error.
    EXPECT_EQ(Lines(out), (std::vector<std::string>{
                              "1|1||||||||||||",
                              "2|3|OFFICE-LASER|10.77.1.20|255.255.0.0|02:00:00:12:34:56|9600|1|2nd floor|HW-100|1.02|"
                              "hidden (7 characters)|good|",
                              "3|2||10.77.1.20||||||||masked in this trace (32 bytes)|not checked: masked|",
                              "4|2||10.77.1.20||||||||hidden (2 characters)|bad: bytes after the text's end|8388608",
                              "5|2||10.77.1.20||||||||hidden (2 characters)|bad: 31 bytes|8388608",
                              "6|3||||02:00:00:01:02:03||||||||8388608",
                              "7|||||||||||||8388608",
                          }));

    std::string verbose;
    ASSERT_EQ(RunProgram({kTshark, "-X", "lua_script:" + kDissector, "-r", path, "-V"}, &verbose), 0);
    // -V prints every frame's full tree. The plain secret must appear nowhere in it, though frame
    // 2 carries that secret scrambled.
    EXPECT_EQ(verbose.find(plainSecret), std::string::npos) << "the secret never shows";
    EXPECT_NE(verbose.find("Item 0x06 Text 06, 10 bytes"), std::string::npos);
    // This is frame 6's error; on failure the whole tree is printed.
    EXPECT_NE(verbose.find("Item 0x07 needs 40 value bytes"), std::string::npos) << verbose;
    // This is frame 7, the datagram that belongs to no kind.
    EXPECT_NE(verbose.find("Neither a query, a settings write nor a reply"), std::string::npos);
}

} // namespace
} // namespace nicfw::test
