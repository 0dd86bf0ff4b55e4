/*
 * Tests that cli::ListParameters turns a CardParameters record into named JSON values. The test
 * fills a cleared record with addresses, texts and numbers, then checks how many entries are
 * listed, which come first and last, and how each kind of field is rendered. ByName gathers the
 * listing into a map keyed by field name, so a single field can be looked up; if a name appeared
 * twice, the later entry would replace the earlier one.
 */
#include "cli/ParameterListing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace nicfw::test {
namespace {

std::map<std::string, nlohmann::json> ByName(const CardParameters& record)
{
    std::map<std::string, nlohmann::json> fields;
    for (const auto& field : cli::ListParameters(record))
        fields[field.name] = field.value;
    return fields;
}

TEST(ParameterListing, NamesEveryFieldWithAddressesAsTextAndTheSecretMasked)
{
    CardParameters record;
    ClearCardParameters(record);
    const std::uint8_t ip[4] = {192, 168, 1, 20};
    const std::uint8_t mask[4] = {255, 255, 255, 0};
    const std::uint8_t mac[6] = {0x00, 0x00, 0x4C, 0x01, 0x02, 0x03};
    std::memcpy(record.ipAddress, ip, 4);
    std::memcpy(record.subnetMask, mask, 4);
    std::memcpy(record.macAddress, mac, 6);
    std::strcpy(record.cardName, "PRINTER1");
    std::strcpy(record.shortTexts[3], "public");
    std::strcpy(record.scrambledText, "hunter2");
    std::strcpy(record.text06, "caf\xe9");
    record.baudRate = 9600;
    record.mode05 = 2;

    const auto listed = cli::ListParameters(record);
    ASSERT_EQ(listed.size(), 41u); // 38 fields, shortTexts as four
    EXPECT_EQ(listed.front().name, "leadByte");
    EXPECT_EQ(listed.back().name, "textF6");

    auto fields = ByName(record);
    EXPECT_EQ(fields["ipAddress"], "192.168.1.20");
    EXPECT_EQ(fields["subnetMask"], "255.255.255.0");
    // The MAC address is shown as lowercase hex pairs joined by hyphens, so the byte 0x4C appears
    // as "4c".
    EXPECT_EQ(fields["macAddress"], "00-00-4c-01-02-03");
    EXPECT_EQ(fields["cardName"], "PRINTER1");
    EXPECT_EQ(fields["shortTexts[3]"], "public");
    EXPECT_EQ(fields["baudRate"], 9600);
    EXPECT_EQ(fields["mode05"], 2);
    EXPECT_EQ(fields["text06"], "caf\\xe9"); // bytes that are not ASCII are shown escaped
    // A set secret is listed only as the marker "(set)". The loop below checks the dumped JSON of
    // every entry, so the secret's text can appear in no field.
    EXPECT_EQ(fields["scrambledText"], "(set)");
    for (const auto& field : listed)
        EXPECT_EQ(field.value.dump().find("hunter2"), std::string::npos) << field.name;

    // An empty secret is listed as an empty string, so the listing tells set from unset without
    // showing the contents.
    record.scrambledText[0] = '\0';
    EXPECT_EQ(ByName(record)["scrambledText"], "");
}

} // namespace
} // namespace nicfw::test
