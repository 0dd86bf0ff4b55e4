// The simulated card's parts on their own: its config reader, the reply it
// builds (read back with the tool's own decoder), image headers and PORT.
#include "CardConfig.h"
#include "CardImage.h"
#include "FtpSession.h"
#include "HostCommands.h"
#include "ReplyBuilder.h"
#include "protocol/CardParameters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace nicfw::cardsim {
namespace {

// Parses text expected to be valid; on failure the error shows in the test output, and an empty
// CardConfig keeps the test going.
CardConfig Parse(const std::string& text)
{
    std::string error;
    auto config = ParseCardConfig(text, error);
    EXPECT_TRUE(config.has_value()) << error;
    return config.value_or(CardConfig{});
}

// Decodes a built reply with the tool's decoder, skipping the 3-byte header the reply starts with.
CardParameters DecodeReply(const std::vector<std::uint8_t>& reply)
{
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, reply.data() + 3, static_cast<int>(reply.size()) - 3);
    return record;
}

TEST(CardConfig, RejectsWhatATestCouldGetWrong)
{
    struct Case {
        const char* text;
        const char* errorPart;
    };
    const Case cases[] = {
        {"name=A\n", "needs a mac"},
        {"mac=02:00:00:00:00:01\ncolour=red\n", "unknown key 'colour'"},
        {"mac=02:00:00:00:00:01\nip=10.77.1\n", "line 2: bad value for 'ip'"},
        {"mac=02:00:00:00:00:1\n", "bad value for 'mac'"},
        {"mac=02:00:00:00:00:01\nbaud=9601\n", "bad value for 'baud'"},
        {"mac=02:00:00:00:00:01\nversion=1.0.0.0\n", "bad value for 'version'"},
        {"mac=02:00:00:00:00:01\nrestart_silence_ms=999\n", "bad value for 'restart_silence_ms'"},
        {"mac=02:00:00:00:00:01\nimage_mode=sometimes\n", "bad value for 'image_mode'"},
        {"mac=02:00:00:00:00:01\nhwtype_item=0x17\n", "bad value for 'hwtype_item'"},
        {"mac=02:00:00:00:00:01\njust words\n", "expected key=value"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseCardConfig(c.text, error).has_value()) << c.text;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.text << " -> " << error;
    }
    std::string error;
    // Names may be at most 48 characters: 49 fails and 48 passes.
    EXPECT_FALSE(ParseCardConfig("mac=02:00:00:00:00:01\nname=" + std::string(49, 'N') + "\n", error));
    EXPECT_TRUE(ParseCardConfig("mac=02:00:00:00:00:01\nname=" + std::string(48, 'N') + "\n", error)) << error;
}

TEST(CardConfig, ReplyDecodesToTheConfiguredSettings)
{
    // Covers comments, spaces around '=', a trailing comment, an upper-case key and a MAC written
    // with dashes.
    const CardConfig config = Parse("# a card\n"
                                    "name = LAB-COLOR   # trailing comment\n"
                                    "ip=192.168.1.20\nmask=255.255.255.0\nMAC=02-00-00-AB-CD-01\n"
                                    "hwtype=HW 100\nhwtype_item=0xFA\nversion=1.01\nbaud=19200\nmode05=1\n"
                                    "text06=2nd floor\nname0f=QUEUE\ntext13=short\nscrambled=secret\n"
                                    "option0b=7\ninfofe=9\ntextf6=" + std::string(80, 'F') + "\n");
    ReplyOptions options;
    // The hardware-type tag from the config reaches the builder through ReplyOptions, not through
    // the settings.
    options.hardwareTypeTag = config.hardwareTypeTag;
    const std::vector<std::uint8_t> reply = BuildReply(config.settings, options);
    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(0, std::memcmp(reply.data(), "hbm", 3));
    EXPECT_EQ(0x00, reply[3]) << "the MAC item comes first";
    // The reply stays within 500 bytes even with the 80-character textf6.
    EXPECT_LE(reply.size(), 500u);

    const CardParameters r = DecodeReply(reply);
    EXPECT_STREQ("LAB-COLOR", r.cardName);
    EXPECT_STREQ("QUEUE", r.name0F);
    // name15 repeats the card name, and has15 marks it as present.
    EXPECT_STREQ("LAB-COLOR", r.name15);
    EXPECT_EQ(1, r.has15);
    const std::uint8_t ip[4] = {192, 168, 1, 20}, mask[4] = {255, 255, 255, 0};
    const std::uint8_t mac[6] = {0x02, 0, 0, 0xab, 0xcd, 0x01};
    EXPECT_EQ(0, std::memcmp(r.ipAddress, ip, 4));
    EXPECT_EQ(0, std::memcmp(r.subnetMask, mask, 4));
    EXPECT_EQ(0, std::memcmp(r.macAddress, mac, 6));
    EXPECT_STREQ("HW 100", r.hardwareType);
    EXPECT_EQ(1, r.hasHardwareType);
    EXPECT_STREQ("1.01", r.firmwareVersion);
    EXPECT_EQ(19200, r.baudRate);
    // Baud 19200 comes back with index 7, so both the rate and the index are checked.
    EXPECT_EQ(7, r.baudIndex);
    EXPECT_EQ(1, r.mode05);
    EXPECT_STREQ("2nd floor", r.text06);
    EXPECT_STREQ("short", r.shortTexts[2]);
    EXPECT_STREQ("secret", r.scrambledText) << "item 0x17 travels scrambled with the shared start byte";
    EXPECT_EQ(7, r.option0B);
    EXPECT_EQ(9, r.infoFE);
    EXPECT_EQ(0, std::memcmp(r.textF6, std::string(80, 'F').data(), 80));
}

TEST(CardConfig, FaultSwitchesShapeTheReply)
{
    const CardConfig config = Parse("mac=02:00:00:00:00:01\nversion=1.02\n");
    ReplyOptions omit;
    omit.omitVersion = true;
    omit.omitHardwareType = true;
    const CardParameters r = DecodeReply(BuildReply(config.settings, omit));
    // With both items left out, the decoder reports "-----" for the version and no hardware type;
    // a config without a name gives PRINTER.
    EXPECT_STREQ("-----", r.firmwareVersion);
    EXPECT_EQ(0, r.hasHardwareType);
    EXPECT_STREQ("PRINTER", r.cardName);

    ReplyOptions padded;
    // padTo grows the reply to exactly 600 bytes.
    padded.padTo = 600;
    const auto big = BuildReply(config.settings, padded);
    EXPECT_EQ(600u, big.size());
    EXPECT_STREQ("1.02", DecodeReply(big).firmwareVersion) << "the padding lies after the closing item";
}

TEST(CardConfig, FactorySettingsKeepTheCardsIdentity)
{
    const CardConfig config = Parse("mac=02:00:00:12:34:56\nname=OFFICE\nip=10.77.1.20\nhwtype=HW-100\n");
    const CardParameters f = FactorySettings(config, "2.00");
    const std::uint8_t temporary[4] = {11, 22, 33, 44}, mask[4] = {255, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(f.ipAddress, temporary, 4));
    EXPECT_EQ(0, std::memcmp(f.subnetMask, mask, 4));
    EXPECT_EQ(0, std::memcmp(f.macAddress, config.settings.macAddress, 6));
    EXPECT_STREQ("HW-100", f.hardwareType);
    EXPECT_STREQ("2.00", f.firmwareVersion);
    EXPECT_STREQ("NICFW-CARD", f.cardName);
}

TEST(CardImage, HeaderLine)
{
    struct Case {
        std::string head;
        bool valid;
        const char* version;
        const char* hardwareType;
    };
    // The header must be the first line, with the upper-case magic, version before hwtype and a
    // non-empty version. The hardware type runs to the end of the line, spaces included, and the
    // line ending may be LF, CRLF or absent. A binary start is rejected.
    const Case cases[] = {
        {"NICFW-IMAGE version=2.00 hwtype=HW-100\nrest", true, "2.00", "HW-100"},
        {"NICFW-IMAGE version=2.00 hwtype=HW 100 B\r\n", true, "2.00", "HW 100 B"},
        {"NICFW-IMAGE version=2.00 hwtype=HW-100", true, "2.00", "HW-100"},
        {"NICFW-IMAGE hwtype=HW-100 version=2.00\n", false, "", ""},
        {"nicfw-image version=2.00 hwtype=HW-100\n", false, "", ""},
        {"NICFW-IMAGE version= hwtype=HW-100\n", false, "", ""},
        {"\nNICFW-IMAGE version=2.00 hwtype=HW-100\n", false, "", ""},
        {std::string("\x7f" "ELF\x02\x01", 6), false, "", ""},
    };
    for (const Case& c : cases) {
        const auto header = ParseImageHeader(c.head);
        ASSERT_EQ(c.valid, header.has_value()) << c.head;
        if (header) {
            EXPECT_EQ(c.version, header->version);
            EXPECT_EQ(c.hardwareType, header->hardwareType);
        }
    }
}

TEST(CardImage, SizeAndSha256OfPieces)
{
    // Size and Head cover every piece added, and the hash covers the whole stream.
    ImageReceiver receiver;
    receiver.Add(reinterpret_cast<const std::uint8_t*>("a"), 1);
    receiver.Add(reinterpret_cast<const std::uint8_t*>("bc"), 2);
    EXPECT_EQ(3u, receiver.Size());
    EXPECT_EQ("abc", receiver.Head());
    // FIPS 180-2 example "abc".
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", receiver.FinishSha256());
}

TEST(FtpPort, Argument)
{
    sockaddr_in address{};
    // Four address bytes, then the port as high and low byte: 156 * 256 + 64 = 40000.
    ASSERT_TRUE(ParsePortArgument("10,77,0,1,156,64", address));
    EXPECT_EQ("10.77.0.1", std::string(inet_ntoa(address.sin_addr)));
    EXPECT_EQ(156 * 256 + 64, ntohs(address.sin_port));
    // Rejected are too few or too many fields, a byte above 255, non-digits, a space, an empty
    // text and an overlong number.
    for (const char* bad : {"10,77,0,1,156", "10,77,0,1,156,64,1", "10,77,0,256,1,1", "10,77,0,1,1,x",
                            "10 ,77,0,1,1,1", "", "1234,0,0,1,1,1"})
        EXPECT_FALSE(ParsePortArgument(bad, address)) << bad;
}

TEST(HostCommands, PrefixLengthOfMasks)
{
    const std::uint8_t masks[][4] = {{255, 255, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 0, 0},
                                     {255, 255, 255, 255}, {255, 255, 128, 0}, {255, 0, 255, 0}};
    const int expected[] = {16, 24, 8, 0, 32, 17, 8};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(expected[i], PrefixLength(masks[i])) << i;
}

} // namespace
} // namespace nicfw::cardsim
