/*
 * Tests the card parameter record: clearing it, decoding a card reply of tag-length-value items
 * into it, encoding the settings write from it, the scramble chain used for item 0x17, and the
 * item table that drives decoding. Helpers build items as a tag, a one-byte length and the value.
 * Each decode starts from a record filled with 0x5A and then cleared, so any byte that Clear
 * misses shows up. Records are compared byte for byte, so a write outside a field is caught. The
 * round-trip test feeds the encoded write, without its header, back through the decoder.
 */
#include "protocol/CardParameters.h"
#include "protocol/ItemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a by value and appends b to it, so the caller's bytes are never changed. Items are chained
// with this.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The length byte is the value size cast to one byte, so a value over 255 bytes would wrap. The
// tests stay at 200 bytes or fewer.
Bytes Item(std::uint8_t tag, const Bytes& value)
{
    return Bytes{tag, static_cast<std::uint8_t>(value.size())} + value;
}

// A text item as the card sends it: characters, then the zero byte.
Bytes TextItem(std::uint8_t tag, const std::string& text, bool terminated = true)
{
    // The terminating zero counts in the length, so "PRINTER1" becomes the tag, 9, the eight
    // characters and then 0.
    Bytes value(text.begin(), text.end());
    if (terminated)
        value.push_back(0);
    return Item(tag, value);
}

CardParameters Cleared()
{
    CardParameters record;
    std::memset(&record, 0x5A, sizeof record);
    ClearCardParameters(record);
    return record;
}

// The record is taken by value, so a record passed in as a starting state is not changed for the
// caller.
CardParameters Decoded(const Bytes& items, CardParameters record = Cleared())
{
    DecodeCardReply(record, items.data(), static_cast<int>(items.size()));
    return record;
}

// Copies the terminator too, so the field needs room for the text's size plus one.
void SetText(char* field, const std::string& text)
{
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// Byte-for-byte, so that a stray write anywhere in the record shows.
void ExpectSameRecord(const CardParameters& actual, const CardParameters& expected)
{
    const auto* a = reinterpret_cast<const std::uint8_t*>(&actual);
    const auto* e = reinterpret_cast<const std::uint8_t*>(&expected);
    // An ASSERT inside a void helper returns only from the helper. The caller goes on unless it
    // checks HasFatalFailure.
    for (std::size_t i = 0; i < sizeof actual; ++i)
        ASSERT_EQ(a[i], e[i]) << "first difference at byte " << i << " of the record";
}

// What step 1 of every decode sets.
CardParameters WithReplyDefaults(CardParameters record)
{
    // Step 1 resets only these members. Every other field keeps what it held before the reply,
    // which the stop and text cases rely on.
    std::memset(record.firmwareVersion, 0, sizeof record.firmwareVersion);
    SetText(record.firmwareVersion, "-----");
    record.has15 = 0;
    record.hasHardwareType = 0;
    record.hasF8 = 0;
    record.option18 = 0;
    return record;
}

// Holds a 6-byte MAC item, a 4-byte IP item, the card name, the firmware version and a one-byte
// item 0xFE.
const Bytes kExampleReply = Item(0x00, {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}) + Item(0x01, {0xC0, 0xA8, 0x01, 0x14}) +
                            TextItem(0x07, "PRINTER1") + TextItem(0xFB, "1.02") + Item(0xFE, {0x07});

CardParameters ExampleRecord()
{
    CardParameters expected = Cleared();
    const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(expected.macAddress, mac, 6);
    // The lead byte is the first MAC byte, 0x02.
    expected.leadByte = 0x02;
    const std::uint8_t ip[4] = {192, 168, 1, 20};
    std::memcpy(expected.ipAddress, ip, 4);
    // The reply has no 0x0F or 0x15 item, so the card name is also copied into name0F and name15.
    SetText(expected.cardName, "PRINTER1");
    SetText(expected.name0F, "PRINTER1");
    SetText(expected.name15, "PRINTER1");
    SetText(expected.firmwareVersion, "1.02");
    expected.infoFE = 7;
    return expected;
}

TEST(CardParameters, ClearZeroesEveryByte)
{
    CardParameters record;
    std::memset(&record, 0xFF, sizeof record);
    ClearCardParameters(record);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof record, [](std::uint8_t b) { return b == 0; }));
}

TEST(DecodeCardReply, ExampleReply)
{
    const CardParameters record = Decoded(kExampleReply);
    ExpectSameRecord(record, ExampleRecord());
    EXPECT_EQ(record.has15, 0);
}

TEST(DecodeCardReply, ReplyWithoutItemsSetsOnlyTheDefaults)
{
    // The flags are set away from their defaults, so the test shows that a decode resets them even
    // when there are no items.
    CardParameters before = ExampleRecord();
    before.has15 = 1;
    before.hasHardwareType = 1;
    before.hasF8 = 1;
    before.option18 = 9;
    CardParameters record = before;
    // A null pointer and a real buffer, each with length zero, must both apply the defaults and
    // nothing else.
    DecodeCardReply(record, nullptr, 0);
    ExpectSameRecord(record, WithReplyDefaults(before));

    const std::uint8_t nothing[1] = {0};
    record = before;
    DecodeCardReply(record, nothing, 0);
    ExpectSameRecord(record, WithReplyDefaults(before));
}

struct StopCase {
    const char* name;
    Bytes applied;  // decoded as if alone
    Bytes ignored;  // follows; must change nothing
};

// Each case stops decoding. FromSecondMacItem and SecondMacItemOfAnyLength stop at a second 0x00
// item, of any length. FixedValueCutByTheEnd stops when the IP item promises 4 bytes and only 2
// remain. ByteOfZeroLengthItemAtTheEnd stops because item 0x08 would read past the end.
// LengthBeyondTheEnd stops because tag 0x1E claims 255 bytes when only 2 follow.
const std::vector<StopCase> kStopCases = {
    {"AfterClosingItem", kExampleReply, TextItem(0x07, "OTHER") + Item(0x01, {1, 2, 3, 4})},
    {"FromSecondMacItem", Item(0x00, {2, 0, 0, 0x12, 0x34, 0x56}) + Item(0x01, {10, 0, 0, 1}),
     Item(0x00, {9, 9, 9, 9, 9, 9}) + TextItem(0x07, "OTHER")},
    {"SecondMacItemOfAnyLength", Item(0x00, {2, 0, 0, 0x12, 0x34, 0x56}), Item(0x00, {}) + Item(0x08, {1})},
    {"FixedValueCutByTheEnd", TextItem(0x07, "A"), Bytes{0x01, 0x04, 0xC0, 0xA8}},
    {"ByteOfZeroLengthItemAtTheEnd", Item(0x09, {3}), Bytes{0x08, 0x00}},
    {"HeaderCutByTheEnd", Item(0x09, {3}), Bytes{0x07}},
    {"MacItemCutByTheEnd", Item(0x09, {3}), Bytes{0x00, 0x06, 1, 2, 3, 4, 5}},
    {"TextCutByTheEnd", Item(0x09, {3}), Bytes{0x07, 0x09, 'P', 'R', 'I'}},
    {"LengthBeyondTheEnd", Item(0x09, {3}) + Bytes{0x1E, 0xFF, 1, 2}, Item(0x08, {4})},
};

class DecodeStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(DecodeStops, LaterBytesChangeNothing)
{
    const StopCase& c = GetParam();
    // The bytes after the stopping point must leave the record exactly as decoding the applied
    // part alone does.
    ExpectSameRecord(Decoded(c.applied + c.ignored), Decoded(c.applied));
}

INSTANTIATE_TEST_SUITE_P(Items, DecodeStops, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST(DecodeCardReply, ByteTakesTheByteAfterTheLengthWhateverTheLength)
{
    // Item 0x08 of length 0 takes the next item's tag; the next item still
    // follows two bytes on.
    const CardParameters record = Decoded(Bytes{0x08, 0x00} + Item(0x09, {5}));
    // The walk moves on by 2 + 0 bytes, so it lands on tag 0x09 and reads its value 5.
    EXPECT_EQ(record.option08, 0x09);
    EXPECT_EQ(record.option09, 5);
}

TEST(DecodeCardReply, FixedTakesItsSizeWhateverTheLength)
{
    // 0x01 with length 2 still takes 4 bytes, then moves on by 2.
    const CardParameters record = Decoded(Bytes{0x01, 0x02, 192, 168, 0x0A, 0x01, 7});
    const std::uint8_t ip[4] = {192, 168, 0x0A, 0x01};
    EXPECT_EQ(0, std::memcmp(record.ipAddress, ip, 4));
    EXPECT_EQ(record.option0A, 7);
}

TEST(DecodeCardReply, TagsWithoutActionAreSkippedByTheirLength)
{
    // Tags 0x1A, 0xFF and 0x1E have no action and are skipped by their lengths. Only item 0x08
    // changes the record.
    const CardParameters record =
        Decoded(Item(0x1A, {0x08, 0x01}) + Item(0xFF, {}) + Item(0x1E, Bytes(200, 0x07)) + Item(0x08, {4}));
    CardParameters expected = WithReplyDefaults(Cleared());
    expected.option08 = 4;
    ExpectSameRecord(record, expected);
}

struct BaudCase {
    const char* name;
    std::int32_t rateBefore;
    std::int32_t indexBefore;
    Bytes value;
    std::int32_t rate;
    std::int32_t index;
};

// The value is copied little-endian into the low bytes of baudRate, at most four bytes. The index
// becomes the table row with that rate, and stays unchanged when no row matches. For example, 0x80
// 0x25 gives 0x2580 = 9600, which is row 6. In HighBytesKeptMakeTheRate, 0x2C 0x01 over 0x00009600
// gives 0x012C = 300, which is row 1.
const std::vector<BaudCase> kBaudCases = {
    {"Rate9600", 0, 0, {0x80, 0x25}, 9600, 6},
    {"Rate1000NotInTable", 0, 4, {0xE8, 0x03}, 1000, 4},
    {"OneByteKeepsTheHighBytes", 0x12345678, 2, {0x00}, 0x12345600, 2},
    {"HighBytesKeptMakeTheRate", 0x00009600, 0, {0x2C, 0x01}, 300, 1},
    {"FourBytesAtMost", 0x11111111, 0, {0x00, 0x96, 0x00, 0x00, 0xFF}, 38400, 8},
    {"EmptyValueChangesNothing", 2400, 4, {}, 2400, 4},
};

class DecodeBaudRate : public ::testing::TestWithParam<BaudCase> {};

TEST_P(DecodeBaudRate, CopiesIntoTheLowEndAndFindsTheRow)
{
    const BaudCase& c = GetParam();
    // The case's starting rate and index are set before decoding, so the cases can show which
    // bytes and which index survive.
    CardParameters record = Cleared();
    record.baudRate = c.rateBefore;
    record.baudIndex = c.indexBefore;
    record = Decoded(Item(0x04, c.value), record);
    EXPECT_EQ(record.baudRate, c.rate);
    EXPECT_EQ(record.baudIndex, c.index);
}

INSTANTIATE_TEST_SUITE_P(Items, DecodeBaudRate, ::testing::ValuesIn(kBaudCases),
                         [](const ::testing::TestParamInfo<BaudCase>& info) { return info.param.name; });

TEST(Mode05, DecodesAndEncodesThroughTheWireValues)
{
    struct Row {
        std::uint8_t wire;
        std::uint8_t decoded;
        std::uint8_t reencoded;
    };
    // The wire values 0x80, 0xFF and 0x00 decode to modes 0, 1 and 2, and encode back the same
    // way. Any other wire value, such as 0x05, is stored as it stands but is re-encoded as 0x00.
    for (const Row row : {Row{0x80, 0, 0x80}, Row{0xFF, 1, 0xFF}, Row{0x00, 2, 0x00}, Row{0x05, 5, 0x00}}) {
        CardParameters record = Decoded(Item(0x05, {row.wire}));
        EXPECT_EQ(record.mode05, row.decoded) << "wire " << int(row.wire);
        std::uint8_t out[kMaxSettingsWrite + 1];
        EncodeSettingsWrite(record, out);
        // "HBM" 02, 00 01 x, 01 04 ...., 1D 04 ...., 02 01 x, 03 01 x, 04 02 x x, then 05 01 x.
        constexpr int kMode05Item = 4 + 3 + 6 + 6 + 3 + 3 + 4;
        // Fails if the encoder's item order changes before item 0x05.
        ASSERT_EQ(out[kMode05Item], 0x05);
        EXPECT_EQ(out[kMode05Item + 2], row.reencoded) << "mode " << int(row.decoded);
    }
}

struct TextCase {
    const char* name;
    Bytes items;
    std::size_t offset; // of the field in the record
    std::size_t width;
    std::string expected;
};

// Offset and width of a record field, for the table below.
#define FIELD(member) offsetof(CardParameters, member), sizeof(CardParameters::member)

// Sixty characters, longer than every text field, so each cut at a field's limit shows.
const std::string k60(60, 'N');

// The field limits are 48 for the card name, 32 for short texts and 5 for the version. A later
// item of the same tag, or a later hardware type from 0x16 or 0xFA, wins. An unterminated value
// overwrites only its own bytes: "ABC" over "PRINTER1" reads "ABCNTER1". A value claiming 0x20
// bytes with only 4 left stops the decode, so the old text stays.
const std::vector<TextCase> kTextCases = {
    {"CardNameCutAt48", TextItem(0x07, k60), FIELD(cardName), std::string(48, 'N')},
    {"ShortTextCutAt32", TextItem(0x11, k60), FIELD(shortTexts[0]), std::string(32, 'N')},
    {"LastShortText", TextItem(0x14, "four"), FIELD(shortTexts[3]), "four"},
    {"VersionCutAt5", TextItem(0xFB, "1.02.03"), FIELD(firmwareVersion), "1.02."},
    {"HardwareTypeFromFA", TextItem(0xFA, "LAN-100"), FIELD(hardwareType), "LAN-100"},
    {"LaterHardwareTypeWins", TextItem(0x16, "LAN-100") + TextItem(0xFA, "LAN-2"), FIELD(hardwareType), "LAN-2"},
    {"RepeatedTagLaterWins", TextItem(0x06, "first") + TextItem(0x06, "second"), FIELD(text06), "second"},
    {"ZeroInsideValueEndsTheText", Item(0x10, {'A', 'B', 0, 'C', 'D', 0}), FIELD(text10), "AB"},
    {"UnterminatedOverOldText", TextItem(0x07, "PRINTER1") + TextItem(0x07, "ABC", false), FIELD(cardName), "ABCNTER1"},
    {"TerminatedOverOldText", TextItem(0x07, "PRINTER1") + TextItem(0x07, "ABC"), FIELD(cardName), "ABC"},
    {"Name0FFromItsOwnItemBeforeCardName", TextItem(0x0F, "OWN") + TextItem(0x07, "PRINTER1"), FIELD(name0F), "OWN"},
    {"Name0FFromItsOwnItemAfterCardName", TextItem(0x07, "PRINTER1") + TextItem(0x0F, "OWN"), FIELD(name0F), "OWN"},
    {"Name15FromItsOwnItemBeforeCardName", TextItem(0x15, "OWN") + TextItem(0x07, "PRINTER1"), FIELD(name15), "OWN"},
    {"Name15FromCardName", TextItem(0x07, "PRINTER1"), FIELD(name15), "PRINTER1"},
    // Bytes the value has: m of them; what the field held beyond stays.
    {"TextLongerThanTheDatagramTakesNothing", TextItem(0x06, "old") + Bytes{0x06, 0x20, 'n', 'e', 'w', 0},
     FIELD(text06), "old"},
};

#undef FIELD

class DecodeTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeTexts, FollowTheTextRule)
{
    const TextCase& c = GetParam();
    const CardParameters record = Decoded(c.items);
    const char* field = reinterpret_cast<const char*>(&record) + c.offset;
    // strnlen stops at the field width, so an unterminated field is not read beyond its end.
    EXPECT_EQ(std::string(field, strnlen(field, c.width)), c.expected);
    // Every one of these text fields must end in a zero byte, however long the value was.
    EXPECT_EQ(field[c.width - 1], 0) << "last byte of the field";
}

INSTANTIATE_TEST_SUITE_P(Items, DecodeTexts, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(DecodeCardReply, FlagsOfTheLastReply)
{
    // Items 0x15, 0x16 and 0xF8 set their flags, and 0x18 sets option18.
    CardParameters record = Decoded(TextItem(0x15, "N") + TextItem(0x16, "H") + Item(0xF8, {1, 2, 3}) + Item(0x18, {4}));
    EXPECT_EQ(record.has15, 1);
    EXPECT_EQ(record.hasHardwareType, 1);
    EXPECT_EQ(record.hasF8, 1);
    EXPECT_EQ(record.option18, 4);
    // The second reply carries none of those items, so step 1 resets all four, including option18.
    record = Decoded(Item(0x19, {1}), record);
    EXPECT_EQ(record.has15, 0);
    EXPECT_EQ(record.hasHardwareType, 0);
    EXPECT_EQ(record.hasF8, 0);
    EXPECT_EQ(record.option18, 0);
    EXPECT_EQ(std::string(record.hardwareType), "H"); // kept; only the flag is per reply
}

TEST(DecodeCardReply, TextF6FillsItsFieldWithoutTerminator)
{
    // Ninety characters plus a terminator fill all 80 bytes of textF6, with no terminator kept.
    // option19 must still read zero after the decode.
    CardParameters record = Decoded(TextItem(0xF6, std::string(90, 'F')));
    EXPECT_EQ(std::string(record.textF6, sizeof record.textF6), std::string(80, 'F'));
    EXPECT_EQ(record.option19, 0);
}

TEST(DecodeCardReply, MacItemsAfterItemZeroOverwriteItsBytes)
{
    const Bytes mac = Item(0x00, {0x02, 0x00, 0x00, 0x12, 0x34, 0x56});
    struct Row {
        Bytes items;
        std::array<std::uint8_t, 6> mac;
        std::uint8_t hasF8;
    };
    // Item 0xF8 overwrites MAC bytes 3 to 5 with at most three bytes and sets hasF8. Item 0xF7
    // overwrites from byte 0 with at most six bytes and leaves hasF8 clear. The lead byte stays
    // 0x02 even when 0xF7 changes MAC byte 0.
    const Row rows[] = {
        {mac + Item(0xF8, {0xAA, 0xBB, 0xCC}), {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC}, 1},
        {mac + Item(0xF8, {0xAA}), {0x02, 0x00, 0x00, 0xAA, 0x34, 0x56}, 1},
        {mac + Item(0xF8, {0xAA, 0xBB, 0xCC, 0xDD}), {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC}, 1},
        {mac + Item(0xF7, {9, 8, 7, 6, 5, 4, 3}), {9, 8, 7, 6, 5, 4}, 0},
        {mac + Item(0xF7, {9, 8}), {9, 8, 0x00, 0x12, 0x34, 0x56}, 0},
    };
    for (const Row& row : rows) {
        const CardParameters record = Decoded(row.items);
        EXPECT_TRUE(std::equal(row.mac.begin(), row.mac.end(), record.macAddress));
        EXPECT_EQ(record.leadByte, 0x02);
        EXPECT_EQ(record.hasF8, row.hasF8);
    }
}

TEST(DecodeCardReply, ScrambledTextIsStoredPlain)
{
    // One extra byte, because ScrambleText writes a zero after the n bytes it scrambles.
    std::uint8_t wire[kScrambledLength + 1];
    const std::string plain = "secret";
    std::uint8_t padded[kScrambledLength] = {};
    std::memcpy(padded, plain.data(), plain.size());
    // The zero padding after "secret" descrambles back to zeros, so the stored text ends after its
    // six characters.
    ScrambleText(wire, padded, kScrambledLength);
    const CardParameters record = Decoded(Item(0x17, Bytes(wire, wire + kScrambledLength)));
    EXPECT_EQ(std::string(record.scrambledText), plain);

    // A short value replaces only its own bytes.
    CardParameters shorter = record;
    std::uint8_t two[3];
    // Two scrambled bytes replace only the first two bytes of "secret", which gives "SEcret".
    ScrambleText(two, reinterpret_cast<const std::uint8_t*>("SE"), 2);
    shorter = Decoded(Item(0x17, Bytes(two, two + 2)), shorter);
    EXPECT_EQ(std::string(shorter.scrambledText), "SEcret");
}

Bytes Encoded(CardParameters& record)
{
    // Room for the largest write, its trailing zero, and a canary after it.
    Bytes out(kMaxSettingsWrite + 1 + 16, 0xAA);
    const int length = EncodeSettingsWrite(record, out.data());
    EXPECT_GE(length, kMinSettingsWrite);
    EXPECT_LE(length, kMaxSettingsWrite);
    EXPECT_EQ(out[static_cast<std::size_t>(length)], 0) << "zero byte after item 0x17";
    EXPECT_TRUE(std::all_of(out.begin() + length + 1, out.end(), [](std::uint8_t b) { return b == 0xAA; }));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

TEST(EncodeSettingsWrite, ClearedRecord)
{
    CardParameters record = Cleared();
    // The bytes are "HBM" and 0x02, then item 0x00 with the lead byte, then the IP and 0x1D items
    // of four bytes each. Next come row 0's codes 0x04 and 0x0E and its rate 150 as 0x96 0x00,
    // then mode 0 as 0x80. Each empty text is one zero byte. Item 0x17 is 32 bytes of
    // kScrambleStart, which is what zeros scramble to.
    Bytes expected = {0x48, 0x42, 0x4D, 0x02,
                      0x00, 0x01, 0x00,
                      0x01, 0x04, 0x00, 0x00, 0x00, 0x00,
                      0x1D, 0x04, 0x00, 0x00, 0x00, 0x00,
                      0x02, 0x01, 0x04,
                      0x03, 0x01, 0x0E,
                      0x04, 0x02, 0x96, 0x00,
                      0x05, 0x01, 0x80,
                      0x06, 0x01, 0x00,
                      0x07, 0x01, 0x00};
    for (std::uint8_t tag : {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x18, 0x19})
        expected = expected + Bytes{tag, 0x01, 0x00};
    for (std::uint8_t tag : {0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15})
        expected = expected + Bytes{tag, 0x01, 0x00};
    expected = expected + Bytes{0x17, 0x20} + Bytes(32, kScrambleStart);

    EXPECT_EQ(Encoded(record), expected);
    // The header and eight fixed items take 38 bytes, the 14 one-byte items take 42, and item 0x17
    // takes 34: 114 in all.
    ASSERT_EQ(expected.size(), 114u);
    // Encoding writes the row's rate and codes back into the record.
    EXPECT_EQ(record.baudRate, 150);
    EXPECT_EQ(record.baudCode1, 0x04);
    EXPECT_EQ(record.baudCode2, 0x0E);
}

TEST(EncodeSettingsWrite, BaudFieldsComeFromTheRow)
{
    CardParameters record = Cleared();
    record.baudIndex = 6;
    record.baudRate = 1000; // overwritten from the row
    const Bytes out = Encoded(record);
    // Bytes 19 to 28 are the baud items. Row 6 gives code 0x08 and the rate 0x2580, sent as 0x80
    // 0x25.
    EXPECT_EQ(Bytes(out.begin() + 19, out.begin() + 29),
              (Bytes{0x02, 0x01, 0x04, 0x03, 0x01, 0x08, 0x04, 0x02, 0x80, 0x25}));
    EXPECT_EQ(record.baudRate, 9600);
    EXPECT_EQ(record.baudCode2, 0x08);
}

TEST(EncodeSettingsWrite, EveryTextAtItsLimitGivesTheLongestWrite)
{
    CardParameters record = Cleared();
    for (char* text : {record.text06, record.cardName, record.name0F, record.text10, record.name15})
        std::memset(text, 'L', kLongTextLimit);
    for (auto& text : record.shortTexts)
        std::memset(text, 'S', kShortTextLimit);
    EXPECT_EQ(Encoded(record).size(), static_cast<std::size_t>(kMaxSettingsWrite));

    // Texts not terminated within their fields are cut at their limits.
    std::memset(&record, 'x', sizeof record);
    record.baudIndex = 0;
    EXPECT_EQ(Encoded(record).size(), static_cast<std::size_t>(kMaxSettingsWrite));
}

TEST(EncodeSettingsWrite, InvalidBaudIndexFallsBackToTheFirstRow)
{
    CardParameters record = Cleared();
    // An index outside the table is replaced by row 0, and that row's rate is written back.
    record.baudIndex = 9;
    Encoded(record);
    EXPECT_EQ(record.baudIndex, 0);
    EXPECT_EQ(record.baudRate, 150);
}

std::string RandomText(std::mt19937& random, int limit)
{
    std::uniform_int_distribution<int> length(0, limit);
    std::uniform_int_distribution<int> byte(1, 255);
    // Bytes run from 1 to 255, so no text holds a zero of its own. Its length runs from 0 up to
    // the limit.
    std::string text(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : text)
        c = static_cast<char>(byte(random));
    return text;
}

// Settings write -> decoder gives back what the write carries.
TEST(EncodeSettingsWrite, DecodesBackIntoTheSameSettings)
{
    // A fixed seed, so any failure repeats exactly.
    std::mt19937 random(8451);
    std::uniform_int_distribution<int> byte(0, 255);
    auto b = [&] { return static_cast<std::uint8_t>(byte(random)); };
    for (int round = 0; round < 300; ++round) {
        CardParameters record = Cleared();
        record.leadByte = b();
        for (auto& x : record.ipAddress)
            x = b();
        for (auto& x : record.subnetMask)
            x = b();
        // The rounds cycle through every baud row and only modes 0 to 2, the modes that survive a
        // round trip.
        record.baudIndex = round % kBaudRateRows;
        record.mode05 = static_cast<std::uint8_t>(round % 3);
        for (std::uint8_t* option : {&record.option08, &record.option09, &record.option0A, &record.option0B,
                                     &record.option0C, &record.option18, &record.option19})
            *option = b();
        for (char* text : {record.text06, record.cardName, record.name0F, record.text10, record.name15})
            SetText(text, RandomText(random, kLongTextLimit));
        for (auto& text : record.shortTexts)
            SetText(text, RandomText(random, kShortTextLimit));
        SetText(record.scrambledText, RandomText(random, kScrambledLength));

        const Bytes write = Encoded(record);
        // The header is skipped because the decoder takes items only.
        const CardParameters back = Decoded(Bytes(write.begin() + kSettingsWriteHeaderSize, write.end()));

        // Built after Encoded, so the record already holds the row's rate and codes. The firmware
        // version keeps the default "-----" because the write has no item 0xFB.
        CardParameters expected = WithReplyDefaults(record);
        expected.option18 = record.option18; // carried by the write
        // The write always includes item 0x15, so has15 comes back set.
        expected.has15 = 1;
        // name0F and name15 get their own items' texts; the card name that
        // item 0x07 put there first may linger after the terminator.
        EXPECT_STREQ(back.name0F, record.name0F);
        EXPECT_STREQ(back.name15, record.name15);
        std::memcpy(expected.name0F, back.name0F, sizeof back.name0F);
        std::memcpy(expected.name15, back.name15, sizeof back.name15);
        // Item 0x00 in the write carries one byte, but decoding takes six. The other five MAC
        // bytes are the next five bytes of the write, starting 3 bytes after the header.
        expected.macAddress[0] = record.leadByte;
        std::memcpy(expected.macAddress + 1, write.data() + kSettingsWriteHeaderSize + 3, 5);
        ExpectSameRecord(back, expected);
        // Stops at the first fatal failure rather than repeating it over the remaining rounds.
        if (HasFatalFailure())
            return;
    }
}

TEST(Scramble, ZeroBytesScrambleToTheStartByte)
{
    const std::uint8_t zeros[32] = {};
    std::uint8_t out[33];
    std::memset(out, 0xEE, sizeof out);
    // Scrambling zeros must give the start byte in all 32 places and a zero at out[32].
    ScrambleText(out, zeros, 32);
    EXPECT_TRUE(std::all_of(out, out + 32, [](std::uint8_t b) { return b == kScrambleStart; }));
    EXPECT_EQ(out[32], 0);
}

// Worked by hand with the start byte 0x5C: each plain byte XOR the scrambled
// byte before it. A fault in the chain that both directions share passes
// every round trip; fixed bytes catch it.
TEST(Scramble, KnownBytesScrambleToKnownBytes)
{
    struct Case {
        Bytes plain;
        Bytes scrambled; // with the zero byte after them
    };
    // The third case worked through: 0x41 ^ 0x5C = 0x1D, then 0x42 ^ 0x1D = 0x5F, then 0x00 ^ 0x5F
    // = 0x5F, then 0xFF ^ 0x5F = 0xA0, and finally 0x5C ^ 0xA0 = 0xFC.
    const Case cases[] = {
        {{}, {0x00}},
        {{0x00}, {0x5C, 0x00}},
        {{0x41, 0x42, 0x00, 0xFF, 0x5C}, {0x1D, 0x5F, 0x5F, 0xA0, 0xFC, 0x00}},
        {{'S', 'E', 'C', 'R', 'E', 'T'}, {0x0F, 0x4A, 0x09, 0x5B, 0x1E, 0x4A, 0x00}},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.plain.size());
        Bytes out(c.plain.size() + 1, 0xEE);
        ScrambleText(out.data(), c.plain.data(), n);
        EXPECT_EQ(out, c.scrambled) << "n = " << n;
        Bytes back(c.plain.size(), 0xEE);
        // DescrambleText takes the scrambled bytes and writes exactly n plain bytes. It is not
        // given the trailing zero.
        DescrambleText(back.data(), c.scrambled.data(), n);
        EXPECT_EQ(back, c.plain) << "n = " << n;
    }
}

TEST(Scramble, DescrambleUndoesScrambleForAnyBytes)
{
    std::mt19937 random(17);
    std::uniform_int_distribution<int> byte(0, 255);
    // Sizes from 0 to 64. Scramble must end with a zero, and Descramble must write nothing past
    // its n bytes.
    for (int n = 0; n <= 64; ++n) {
        Bytes plain(static_cast<std::size_t>(n));
        for (auto& x : plain)
            x = static_cast<std::uint8_t>(byte(random));
        Bytes scrambled(plain.size() + 1, 0xEE);
        ScrambleText(scrambled.data(), plain.data(), n);
        EXPECT_EQ(scrambled.back(), 0);
        Bytes back(plain.size() + 1, 0xEE);
        DescrambleText(back.data(), scrambled.data(), n);
        EXPECT_EQ(back.back(), 0xEE) << "nothing written after n bytes";
        back.pop_back();
        EXPECT_EQ(back, plain) << "n = " << n;
    }
}

// These rules write text into a field. The table test uses this to decide which fields must keep a
// terminator.
bool IsTextRule(ItemRule rule)
{
    switch (rule) {
    case ItemRule::Text:
    case ItemRule::CardName:
    case ItemRule::Name0F:
    case ItemRule::Name15:
    case ItemRule::HardwareType:
    case ItemRule::Scrambled:
        return true;
    default:
        return false;
    }
}

TEST(ItemTable, EveryRuleStaysInsideItsField)
{
    CardParameters record = Cleared();
    int written = 0;
    // For each row, the field must lie inside the record and the row's size must fit the field.
    // FindItem must return this very row, so no earlier row has the same tag. Counting the written
    // rows must give kSettingsWriteItems.
    for (const ItemRow& row : kItemTable) {
        const auto field = row.field(record);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(&record);
        EXPECT_GE(field.data(), begin);
        EXPECT_LE(field.data() + field.size(), begin + sizeof record);
        EXPECT_LE(static_cast<std::size_t>(row.size), field.size()) << "tag " << int(row.tag);
        // Texts keep their last byte for the terminator, except 0xF6.
        if (IsTextRule(row.rule) && row.tag != ItemTag::TextF6) {
            EXPECT_EQ(static_cast<std::size_t>(row.size) + 1, field.size()) << "tag " << int(row.tag);
        }
        EXPECT_EQ(FindItem(static_cast<std::uint8_t>(row.tag)), &row) << "tag " << int(row.tag);
        written += row.written ? 1 : 0;
    }
    EXPECT_EQ(written, kSettingsWriteItems);
}

// Random replies keep the record's invariants.
TEST(DecodeCardReply, RandomRepliesKeepTextsTerminatedAndBaudIndexValid)
{
    std::mt19937 random(500);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> tagPick(0, static_cast<int>(kItemTable.size()) - 1);
    for (int round = 0; round < 2000; ++round) {
        Bytes items;
        // About 200 in 256 tags come from the table. Lengths from 0 to 63 are drawn separately
        // from value sizes from 0 to 63, so headers and values mostly disagree. Cutting to 497
        // bytes usually leaves the last item cut short.
        while (items.size() < 497) {
            // Mostly known tags, so that the actions run.
            items.push_back(byte(random) < 200 ? static_cast<std::uint8_t>(kItemTable[tagPick(random)].tag)
                                               : static_cast<std::uint8_t>(byte(random)));
            items.push_back(static_cast<std::uint8_t>(byte(random) % 64));
            for (int i = byte(random) % 64; i > 0; --i)
                items.push_back(static_cast<std::uint8_t>(byte(random)));
        }
        items.resize(497);
        const CardParameters record = Decoded(items);
        for (const ItemRow& row : kItemTable) {
            // row.field takes a non-const record, so each check works on a copy of the decoded
            // record.
            CardParameters copy = record;
            const auto field = row.field(copy);
            if (IsTextRule(row.rule) && row.tag != ItemTag::TextF6) {
                ASSERT_EQ(field.back(), 0) << "tag " << int(row.tag) << " round " << round;
            }
        }
        // Whatever the reply, the baud index must name a row of the table.
        ASSERT_GE(record.baudIndex, 0);
        ASSERT_LT(record.baudIndex, kBaudRateRows);
    }
}

} // namespace
} // namespace nicfw::test
