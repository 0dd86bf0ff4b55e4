/*
 * Tests the text formatters used for card table rows. Addresses print as dotted decimal without
 * leading zeros; MACs print as lowercase hex pairs joined by hyphens.
 */
#include "protocol/CardTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nicfw::test {
namespace {

TEST(FormatIpText, DottedDecimalWithoutLeadingZeros)
{
    struct Row {
        std::uint8_t address[4];
        const char* text;
    };
    const Row rows[] = {
        {{192, 168, 1, 20}, "192.168.1.20"},
        {{10, 0, 7, 1}, "10.0.7.1"},
        {{0, 0, 0, 0}, "0.0.0.0"},
        {{255, 255, 255, 255}, "255.255.255.255"},
        {{11, 22, 33, 44}, "11.22.33.44"},
    };
    for (const Row& row : rows) {
        char out[20];
        // Pre-filling with 'x' makes a missing terminator show up as a mismatch, where a zeroed
        // buffer would let it pass by chance.
        std::memset(out, 'x', sizeof out);
        FormatIpText(row.address, out);
        EXPECT_STREQ(out, row.text);
    }
}

TEST(FormatMacText, LowerCaseHexJoinedByHyphens)
{
    struct Row {
        std::uint8_t mac[6];
        const char* text;
    };
    const Row rows[] = {
        {{0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, "02-00-00-12-34-56"},
        {{0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0x00}, "ab-cd-ef-01-ff-00"},
        {{0, 0, 0, 0, 0, 0}, "00-00-00-00-00-00"},
    };
    for (const Row& row : rows) {
        char out[20];
        // Same 'x' fill as above, so every row also proves the text is terminated.
        std::memset(out, 'x', sizeof out);
        FormatMacText(row.mac, out);
        EXPECT_STREQ(out, row.text);
    }
}

} // namespace
} // namespace nicfw::test
