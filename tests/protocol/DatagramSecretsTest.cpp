/*
 * Checks that hex dumps of datagrams print asterisks in place of the value bytes of item 0x17.
 * FindSecretItems returns the byte ranges to hide, and HexDumpText masks them. In these cases, the
 * query and the datagram that does not start like a reply are dumped in full.
 */
#include "FakeCard.h"

#include "platform/Log.h"
#include "protocol/CardParameters.h"
#include "protocol/DatagramSecrets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

std::string Dump(const Bytes& bytes)
{
    // Dumps the bytes with whatever ranges FindSecretItems finds in them.
    return HexDumpText(bytes.data(), bytes.size(), FindSecretItems(bytes.data(), bytes.size()));
}

TEST(DatagramSecrets, HexDumpsHideItem17)
{
    struct Case {
        const char* title;
        Bytes datagram;
        std::string dump;
    };
    // A length running past the datagram hides only the bytes that are there, and an empty value
    // hides nothing.
    const Case cases[] = {
        {"reply", ReplyBuilder().Name("A").Item(0x17, {0x11, 0x22}).Item(0x01, {1, 2, 3, 4}).Build(),
         "68 62 6d 07 02 41 00 17 02 ** ** 01 04 01 02 03 04 "},
        {"two secret items", ReplyBuilder().Item(0x17, {0x33}).Item(0x17, {0x44, 0x55}).Build(),
         "68 62 6d 17 01 ** 17 02 ** ** "},
        {"length beyond the datagram", Bytes{'h', 'b', 'm', 0x17, 9, 0x66, 0x77}, "68 62 6d 17 09 ** ** "},
        {"empty secret", ReplyBuilder().Item(0x17, {}).Build(), "68 62 6d 17 00 "},
        {"query", Bytes{0x21, 0x03, 'H', 'B', 'M', 0x01, 0x00}, "21 03 48 42 4d 01 00 "},
        {"not a reply", Bytes{'x', 0x17, 0x01, 0x99}, "78 17 01 99 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Dump(c.datagram), c.dump);
    }
}

TEST(DatagramSecrets, TheSettingsWriteHidesTheSecretAndNothingElse)
{
    CardParameters record;
    ClearCardParameters(record);
    std::strcpy(record.cardName, "PRINTER");
    std::strcpy(record.scrambledText, "password");
    const SettingsWriteDatagram write = BuildSettingsWrite(record);
    // Each range is a begin and end offset. The single range here runs to the end of the write,
    // and the byte two before its start is the tag 0x17.
    const auto hidden = FindSecretItems(write.bytes, static_cast<std::size_t>(write.length));
    ASSERT_EQ(hidden.size(), 1u);
    // The last item of the write, 32 scrambled bytes.
    EXPECT_EQ(hidden[0].second, static_cast<std::size_t>(write.length));
    EXPECT_EQ(hidden[0].second - hidden[0].first, 32u);
    EXPECT_EQ(write.bytes[hidden[0].first - 2], 0x17);
}

} // namespace
} // namespace nicfw::test
