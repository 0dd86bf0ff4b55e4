/*
 * Tests card discovery. FillCardTable turns a ReplyStore of collected replies into CardTable rows,
 * MakeCardEntry builds a single row, and DiscoverCards broadcasts one query over a private
 * loopback LAN and collects the replies into the store. A row is kept only for a listed hardware
 * type, for the first believed reply of each MAC, for a reply sent from the address it gives, and
 * for an address that is plausible for the host; at most 32 rows fit. MarkedTable fills every row
 * with "old", so tests can see which rows were written.
 */
#include "FakeCard.h"

#include "protocol/Discovery.h"
#include "protocol/CardSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace nicfw::test {
namespace {

// Value-initialised, so an empty list gives a hardware type count of 0.
FirmwareDescription Describe(std::initializer_list<const char*> types)
{
    FirmwareDescription description{};
    for (const char* type : types)
        std::strcpy(description.hardwareTypes[description.hardwareTypeCount++], type);
    return description;
}

// The four texts of a CardEntry as strings, so gtest can compare whole rows and print them with
// PrintTo on failure.
struct Row {
    std::string ip, name, version, mac;
};

Row RowOf(const CardEntry& entry)
{
    return {entry.ipText, entry.name, entry.firmwareVersion, entry.macText};
}

bool operator==(const Row& a, const Row& b)
{
    return a.ip == b.ip && a.name == b.name && a.version == b.version && a.mac == b.mac;
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << "{" << row.ip << ", " << row.name << ", " << row.version << ", " << row.mac << "}";
}

// The row that CardReply(n) should produce: address 10.0.0.n, name CARDn, version 1.00, and a MAC
// ending in n as two lowercase hex digits. For example, n=33 gives 00-00-4c-00-00-21.
Row CardRow(int n)
{
    char mac[20];
    std::snprintf(mac, sizeof mac, "00-00-4c-00-00-%02x", n);
    return {"10.0.0." + std::to_string(n), "CARD" + std::to_string(n), "1.00", mac};
}

// Marks every field of every row "old", so untouched rows can be told apart from written ones.
CardTable MarkedTable()
{
    CardTable table;
    for (CardEntry& entry : table) {
        std::strcpy(entry.ipText, "old");
        std::strcpy(entry.name, "old");
        std::strcpy(entry.firmwareVersion, "old");
        std::strcpy(entry.macText, "old");
    }
    return table;
}

// ---- FillCardTable over a reply store -------------------------------------

struct FillCase {
    const char* title;
    FirmwareDescription description;
    std::vector<Bytes> replies;
    std::vector<Row> rows;
};

// A 48-character name, which a row must keep whole.
const std::string kLongName(48, 'N');

std::vector<FillCase> FillCases()
{
    // noType lacks name and type, noVersion lacks version, longName carries kLongName, and
    // sameMacOtherName reuses card 1's MAC with other texts.
    const auto noType = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 9}).Ip(10, 0, 0, 9).Version("2.00").End();
    const auto noVersion = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 3}).Ip(10, 0, 0, 3).Name("NOVER").HardwareType("TYPEA").End();
    const auto longName = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 4}).Ip(10, 0, 0, 4).Name(kLongName).HardwareType("TYPEA").Version("1.00").End();
    const auto sameMacOtherName = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 1}).Ip(10, 0, 0, 7).Name("AGAIN").HardwareType("TYPEA").Version("9.99").End();

    std::vector<Bytes> forty;
    std::vector<Row> firstThirtyTwo;
    for (int n = 1; n <= 40; ++n) {
        forty.push_back(CardReply(n));
        if (n <= 32)
            firstThirtyTwo.push_back(CardRow(n));
    }

    // Reply 9 carries no name and no hardware type: both come from reply 1.
    Row inherited{"10.0.0.9", "CARD1", "2.00", "00-00-4c-00-00-09"};

    // Type matching is exact, so "typea" is not listed. A missing version shows as "-----". An
    // item missing from a reply is taken from the reply decoded before it, type included: after an
    // unlisted reply, noType is unlisted too, and as the first reply it has no type at all. An
    // unlisted reply does not claim its MAC, so a later listed reply from that card still gets a
    // row.
    return {
        {"listed types only", Describe({"TYPEA", "TYPEB"}),
         {CardReply(1, "TYPEA"), CardReply(2, "TYPEC"), CardReply(5, "TYPEB"), CardReply(6, "typea")},
         {CardRow(1), CardRow(5)}},
        {"no type listed", Describe({}), {CardReply(1), CardReply(2)}, {}},
        {"repeated card keeps its first reply", Describe({"TYPEA"}), {CardReply(1), sameMacOtherName, CardReply(2)},
         {CardRow(1), CardRow(2)}},
        {"repeat after an unlisted reply of the same card", Describe({"TYPEA"}),
         {CardReply(1, "TYPEX"), CardReply(1, "TYPEA")}, {CardRow(1)}},
        {"forty cards, thirty-two rows", Describe({"TYPEA"}), forty, firstThirtyTwo},
        {"no version item", Describe({"TYPEA"}), {noVersion},
         {{"10.0.0.3", "NOVER", "-----", "00-00-4c-00-00-03"}}},
        {"missing items come from the previous reply", Describe({"TYPEA"}), {CardReply(1), noType},
         {CardRow(1), inherited}},
        {"missing items after an unlisted reply", Describe({"TYPEA"}), {CardReply(1, "TYPEB"), noType}, {}},
        {"first reply without a type is judged empty", Describe({"TYPEA"}), {noType, CardReply(2)}, {CardRow(2)}},
        {"48-character name kept whole", Describe({"TYPEA"}), {longName},
         {{"10.0.0.4", kLongName, "1.00", "00-00-4c-00-00-04"}}},
    };
}

// The address a reply gives, as a card would send it from.
std::array<std::uint8_t, 4> ClaimedAddress(const Bytes& reply)
{
    CardParameters record;
    ClearCardParameters(record);
    // Skips the reply's first three bytes, as the other decoding helpers do.
    DecodeCardReply(record, reply.data() + 3, static_cast<int>(reply.size()) - 3);
    return {record.ipAddress[0], record.ipAddress[1], record.ipAddress[2], record.ipAddress[3]};
}

// A store of `replies`, each sent from the address it gives unless `senders` says otherwise.
std::unique_ptr<ReplyStore> StoreOf(const std::vector<Bytes>& replies,
                                    const std::vector<std::array<std::uint8_t, 4>>& senders = {})
{
    auto store = std::make_unique<ReplyStore>();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // There is no bounds check here. FillCardTable.Cases asserts that the reply count fits
        // kReplySlots before calling.
        std::memcpy(store->replyBuffers[i], replies[i].data(), replies[i].size());
        store->replyLengths[i] = static_cast<std::int16_t>(replies[i].size());
        const auto sender = i < senders.size() ? senders[i] : ClaimedAddress(replies[i]);
        std::memcpy(store->replySenders[i], sender.data(), 4);
    }
    return store;
}

TEST(FillCardTable, Cases)
{
    for (const FillCase& c : FillCases()) {
        SCOPED_TRACE(c.title);
        ASSERT_LE(c.replies.size(), std::size_t{kReplySlots});
        const auto store = StoreOf(c.replies);
        CardTable table = MarkedTable();
        // HostNetworks{} names no host address or gateway to rule out.
        const int count = FillCardTable(c.description, HostNetworks{}, *store, static_cast<int>(c.replies.size()), table);
        ASSERT_EQ(count, static_cast<int>(c.rows.size()));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(RowOf(table[i]), c.rows[i]) << "row " << i;
        // Rows past the count must keep their "old" marker.
        for (int i = count; i < kCardTableRows; ++i)
            EXPECT_STREQ(table[i].name, "old") << "row " << i << " beyond the count was touched";
    }
}

// A TYPEA reply with a MAC starting with 02 and ending in mac, which gives the address ip.
Bytes Claiming(std::uint8_t mac, std::array<std::uint8_t, 4> ip, const char* name)
{
    return ReplyBuilder()
        .Mac({0x02, 0, 0, 0, 0, mac})
        .Ip(ip[0], ip[1], ip[2], ip[3])
        .Name(name)
        .HardwareType("TYPEA")
        .Version("1.00")
        .End();
}

TEST(FillCardTable, ListsOnlyPlausibleCards)
{
    // This host: 10.77.0.1/16 and loopback, default route through 10.77.255.254.
    HostNetworks host;
    host.localAddresses = {{10, 77, 0, 1}, {127, 0, 0, 1}};
    host.subnetEnds = {{10, 77, 0, 0}, {10, 77, 255, 255}, {127, 0, 0, 0}, {127, 255, 255, 255}};
    host.gateways = {{10, 77, 255, 254}};
    const std::array<std::uint8_t, 4> card{10, 77, 1, 20}, other{10, 77, 1, 66}, gateway{10, 77, 255, 254};
    const Bytes printer = Claiming(1, card, "PRINTER");
    const Bytes printerAgain = Claiming(1, card, "PRINTER");
    const Bytes otherCard = Claiming(3, other, "OTHER");

    struct Case {
        const char* title;
        std::vector<Bytes> replies;
        std::vector<std::array<std::uint8_t, 4>> senders;   // missing: the address the reply gives
        std::vector<std::string> names;
        std::vector<std::string> conflicts;
    };
    // A reply sent from another address than it gives is dropped without claiming its MAC, so the
    // card's own later reply still counts. The gateway, this host, the subnet's network and
    // broadcast addresses and loopback are never listed. Two MACs on one address list neither, and
    // the address is noted once in conflictingAddresses, even when a third MAC joins.
    const Case cases[] = {
        {"honest cards", {printer, otherCard}, {}, {"PRINTER", "OTHER"}, {}},
        {"a card answering twice", {printer, printerAgain}, {}, {"PRINTER"}, {}},
        {"sent from another address than it gives", {Claiming(2, card, "EVIL"), otherCard}, {other, other},
         {"OTHER"}, {}},
        {"a foreign sender first does not hide the card's own reply", {Claiming(1, card, "EVIL"), printer},
         {other, card}, {"PRINTER"}, {}},
        {"claims the gateway from the gateway", {Claiming(2, gateway, "GW")}, {}, {}, {}},
        {"claims this host's address", {Claiming(2, {10, 77, 0, 1}, "ME")}, {}, {}, {}},
        {"claims the subnet's broadcast address", {Claiming(2, {10, 77, 255, 255}, "ALL")}, {}, {}, {}},
        {"claims the subnet's network address", {Claiming(2, {10, 77, 0, 0}, "NET")}, {}, {}, {}},
        {"claims loopback", {Claiming(2, {127, 0, 0, 1}, "LO")}, {}, {}, {}},
        {"same address, another MAC: neither is listed", {printer, otherCard, Claiming(2, card, "COPY")}, {},
         {"OTHER"}, {"10.77.1.20"}},
        {"a third MAC on a doubtful address changes nothing", {printer, Claiming(2, card, "B"), Claiming(4, card, "C")},
         {}, {}, {"10.77.1.20"}},
    };
    FirmwareDescription description = Describe({"TYPEA"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto store = StoreOf(c.replies, c.senders);
        CardTable table = MarkedTable();
        DiscoveryNotes notes;
        // The stale entry must disappear, so FillCardTable replaces the notes it is given.
        notes.conflictingAddresses = {"stale"};
        const int count = FillCardTable(description, host, *store, static_cast<int>(c.replies.size()), table, &notes);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(table[i].name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(notes.conflictingAddresses, c.conflicts);
    }
}

// Beside the rows, the notes name the reply of every card believed, of any
// type: the fleet check shows no other. A card of another type on a listed
// card's address makes the address doubtful as well.
TEST(FillCardTable, NotesTheRepliesOfEveryBelievedCardWhateverItsType)
{
    HostNetworks host;
    host.gateways = {{10, 77, 255, 254}};
    const std::array<std::uint8_t, 4> card{10, 77, 1, 20}, other{10, 77, 1, 66};
    const auto ofType = [](std::uint8_t mac, std::array<std::uint8_t, 4> ip, const char* type) {
        return ReplyBuilder()
            .Mac({0x02, 0, 0, 0, 0, mac})
            .Ip(ip[0], ip[1], ip[2], ip[3])
            .Name("N")
            .HardwareType(type)
            .Version("1.00")
            .End();
    };
    struct Case {
        const char* title;
        std::vector<Bytes> replies;
        std::vector<std::array<std::uint8_t, 4>> senders;
        int rows;
        std::vector<int> believed;
        std::vector<std::string> conflicts;
    };
    // cardReplies holds the store indexes of believed replies. A second reply from the same MAC is
    // not noted again. A reply sent from another address, or one giving the gateway, is not
    // believed. Two types on one address leave neither believed.
    const Case cases[] = {
        {"both types believed, one listed", {ofType(1, card, "TYPEA"), ofType(2, other, "TYPEB")}, {}, 1, {0, 1}, {}},
        {"another type from another address", {ofType(1, card, "TYPEA"), ofType(2, other, "TYPEB")}, {card, card}, 1,
         {0}, {}},
        {"another type at the gateway", {ofType(2, {10, 77, 255, 254}, "TYPEB"), ofType(1, card, "TYPEA")}, {}, 1,
         {1}, {}},
        {"another type on the card's address", {ofType(1, card, "TYPEA"), ofType(2, card, "TYPEB")}, {}, 0, {},
         {"10.77.1.20"}},
        {"a card answering twice is one card", {ofType(1, card, "TYPEA"), ofType(1, card, "TYPEA")}, {}, 1, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto store = StoreOf(c.replies, c.senders);
        CardTable table = MarkedTable();
        DiscoveryNotes notes;
        // This stale index must be replaced.
        notes.cardReplies = {7};
        EXPECT_EQ(FillCardTable(Describe({"TYPEA"}), host, *store, static_cast<int>(c.replies.size()), table, &notes),
                  c.rows);
        EXPECT_EQ(notes.cardReplies, c.believed);
        EXPECT_EQ(notes.conflictingAddresses, c.conflicts);
    }
}

TEST(FillCardTable, ADoubtfulAddressMakesRoomForTheNextCards)
{
    // 33 cards and a copy of the first one's address: the 32 rows are the others.
    std::vector<Bytes> replies;
    for (int n = 1; n <= 33; ++n)
        replies.push_back(CardReply(n));
    replies.push_back(ReplyBuilder().Mac({2, 0, 0, 0, 0, 1}).Ip(10, 0, 0, 1).HardwareType("TYPEA").End());
    const auto store = StoreOf(replies);
    CardTable table = MarkedTable();
    ASSERT_EQ(FillCardTable(Describe({"TYPEA"}), HostNetworks{}, *store, static_cast<int>(replies.size()), table), 32);
    EXPECT_EQ(RowOf(table[0]), CardRow(2));
    EXPECT_EQ(RowOf(table[31]), CardRow(33));
}

TEST(MakeCardEntry, WritesAllFourFieldsWithoutFiltering)
{
    const Bytes reply = CardReply(7, "UNLISTED");
    CardEntry entry;
    // Filling with 'x' shows that all four fields are written and terminated.
    std::memset(&entry, 'x', sizeof entry);
    EXPECT_EQ(MakeCardEntry(entry, reply.data() + 3, static_cast<int>(reply.size()) - 3), 1);
    EXPECT_EQ(RowOf(entry), CardRow(7));

    // An empty item list gives a cleared record's row.
    EXPECT_EQ(MakeCardEntry(entry, reply.data() + 3, 0), 1);
    EXPECT_EQ(RowOf(entry), (Row{"0.0.0.0", "", "-----", "00-00-00-00-00-00"}));
}

// ---- DiscoverCards over a private loopback LAN ----------------------------

struct Discovery : ::testing::Test {
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    PrivateLan lan;
    FirmwareDescription description = Describe({"TYPEA"});
    std::unique_ptr<ReplyStore> store = std::make_unique<ReplyStore>();
    CardTable table = MarkedTable();

    // Runs one discovery and checks that it closed everything it opened.
    int Discover(const char* interfaceName = nullptr)
    {
        const int fds = CountOpenFds();
        // A null or empty interfaceName names no interface. The tests below show both behave like
        // lo on this LAN.
        const int count = DiscoverCards(services, description, *store, table, interfaceName);
        EXPECT_EQ(CountOpenFds(), fds);
        return count;
    }
};

// The query goes to 255.255.255.255. The OTHER reply is stored but given no row, and collection
// ends within one second.
TEST_F(Discovery, BroadcastsOneQueryAndListsTheReplies)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) {
        return std::vector<Bytes>{CardReply(1), CardReply(2, "OTHER"), CardReply(3)};
    });
    ASSERT_TRUE(card.Ok());
    const auto start = clock.WallMs();

    ASSERT_EQ(Discover(), 2);
    EXPECT_EQ(RowOf(table[0]), CardRow(1));
    EXPECT_EQ(RowOf(table[1]), CardRow(3));
    EXPECT_STREQ(table[2].name, "old");

    ASSERT_EQ(card.Requests().size(), 1u);
    EXPECT_TRUE(IsQuery(card.Requests()[0].bytes));
    EXPECT_EQ(card.Requests()[0].destination, "255.255.255.255");
    EXPECT_LE(clock.WallMs() - start, 1000);
    // The store holds the three replies as they came.
    EXPECT_EQ(store->replyLengths[1], static_cast<std::int16_t>(CardReply(2, "OTHER").size()));
    EXPECT_EQ(0, std::memcmp(store->replyBuffers[2], CardReply(3).data(), CardReply(3).size()));
}

TEST_F(Discovery, NamedInterfaceCarriesTheQueryOrNothingIsSent)
{
    NICFW_REQUIRE_LAN(lan);
    struct Case {
        const char* interfaceName;
        int rows;
        std::size_t queries;
    };
    // The private LAN's only link is lo: the query goes out there or, for an
    // interface that does not exist, nowhere.
    for (const Case& c : {Case{nullptr, 1, 1}, Case{"", 1, 1}, Case{"lo", 1, 1}, Case{"nicfwnone0", 0, 0}}) {
        SCOPED_TRACE(c.interfaceName == nullptr ? "(none)" : c.interfaceName);
        FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) { return std::vector<Bytes>{CardReply(1)}; });
        ASSERT_TRUE(card.Ok());
        EXPECT_EQ(Discover(c.interfaceName), c.rows);
        // Lets any query that was sent arrive before the requests are counted.
        pump.WaitForActivity(50);
        pump.DispatchPending();
        EXPECT_EQ(card.Requests().size(), c.queries);
    }
}

// Datagrams with the wrong lead bytes, or too short to be replies, are not kept. CardReply(2)
// therefore lands in slot 1, right after CardReply(1).
TEST_F(Discovery, StrayAndShortDatagramsMakeNoRowAndTheirSlotIsReused)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) {
        return std::vector<Bytes>{{'x', 'y', 'z', 'w'}, CardReply(1), {'h', 'b'}, {'H', 'B', 'M'}, CardReply(2)};
    });
    ASSERT_TRUE(card.Ok());
    ASSERT_EQ(Discover(), 2);
    EXPECT_EQ(RowOf(table[0]), CardRow(1));
    EXPECT_EQ(RowOf(table[1]), CardRow(2));
    EXPECT_EQ(0, std::memcmp(store->replyBuffers[1], CardReply(2).data(), CardReply(2).size()));
}

// A datagram over 500 bytes, or an empty one, ends the collection, and nothing after it is read. A
// datagram of exactly 500 bytes is still taken.
TEST_F(Discovery, OversizedOrEmptyDatagramStopsTheCollection)
{
    NICFW_REQUIRE_LAN(lan);
    Bytes oversized = ReplyBuilder().Item(0x1E, Bytes(250, 1)).Item(0x1E, Bytes(250, 2)).End();
    ASSERT_GT(oversized.size(), 500u);
    // Items without an action in front of card 4's reply, up to 500 bytes in all.
    const Bytes card4 = CardReply(4);
    // Each item header is two bytes, tag and length. Build gives 3 + 252 + 2 + filler bytes, and
    // card 4 adds its size minus 3. If CardReply(4) were 60 bytes, filler would be 500 - 60 - 4 -
    // 250 = 186, and 3 + 252 + 188 + 57 = 500.
    const auto filler = static_cast<int>(500 - card4.size() - 2 * 2 - 250);
    // Card 4's reply without its first three bytes is appended, so the datagram ends as card 4's
    // does and decodes as card 4.
    Bytes exactly500 = ReplyBuilder().Item(0x1E, Bytes(250, 1)).Item(0x1E, Bytes(filler, 2)).Build();
    exactly500.insert(exactly500.end(), card4.begin() + 3, card4.end());
    ASSERT_EQ(exactly500.size(), 500u);

    struct Case {
        const char* title;
        std::vector<Bytes> sent;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"over 500 bytes", {CardReply(1), oversized, CardReply(2)}, {CardRow(1)}},
        {"exactly 500 bytes", {CardReply(1), exactly500, CardReply(2)}, {CardRow(1), CardRow(4), CardRow(2)}},
        {"empty datagram", {CardReply(1), {}, CardReply(2)}, {CardRow(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeCard card(pump, clock, "0.0.0.0", [&](const CardRequest&) { return c.sent; });
        ASSERT_TRUE(card.Ok());
        ASSERT_EQ(Discover(), static_cast<int>(c.rows.size()));
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(RowOf(table[i]), c.rows[i]);
    }
}

TEST_F(Discovery, ReadsAtMostSixtyFourDatagrams)
{
    NICFW_REQUIRE_LAN(lan);
    // 60 unlisted cards, then 10 listed ones: reads 61 to 64 make the rows.
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) {
        std::vector<Bytes> replies;
        for (int n = 1; n <= 70; ++n)
            replies.push_back(CardReply(n, n <= 60 ? "OTHER" : "TYPEA"));
        return replies;
    });
    ASSERT_TRUE(card.Ok());
    // Reads 61 to 64 are listed cards 61 to 64. Replies 65 to 70 are never read.
    ASSERT_EQ(Discover(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RowOf(table[i]), CardRow(61 + i));
}

// The 62 strays take no slot but do use up reads, leaving two of the 64 for cards 1 and 2.
TEST_F(Discovery, StrayDatagramsCountTowardTheSixtyFourReads)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) {
        std::vector<Bytes> sent(62, Bytes{'n', 'o', 'p', 'e'});
        for (int n = 1; n <= 8; ++n)
            sent.push_back(CardReply(n));
        return sent;
    });
    ASSERT_TRUE(card.Ok());
    EXPECT_EQ(Discover(), 2);
}

// With no card present, discovery returns 0 and leaves every row as it was.
TEST_F(Discovery, NoCardGivesNoRowAndLeavesTheTable)
{
    NICFW_REQUIRE_LAN(lan);
    EXPECT_EQ(Discover(), 0);
    EXPECT_STREQ(table[0].name, "old");
}

// A delay of 1100 ms lands after the one-second collection ends.
TEST_F(Discovery, ReplyAfterTheWaitIsMissed)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) { return std::vector<Bytes>{CardReply(1)}; },
                  1'100);
    ASSERT_TRUE(card.Ok());
    EXPECT_EQ(Discover(), 0);
}

// While PortHolder holds the port, discovery returns 0 at once: the tick clock does not move, no
// row changes and the card gets no query.
TEST_F(Discovery, PortAlreadyHeldFailsAtOnceWithoutSending)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) { return std::vector<Bytes>{CardReply(1)}; });
    PortHolder holder;
    ASSERT_TRUE(card.Ok() && holder.Ok());
    const auto start = clock.TickMs();
    EXPECT_EQ(Discover(), 0);
    EXPECT_EQ(clock.TickMs(), start);
    EXPECT_STREQ(table[0].name, "old");
    pump.WaitForActivity(50); // lets the card take whatever reached it
    pump.DispatchPending();
    EXPECT_TRUE(card.Requests().empty());
}

// Half a second into discovery, the pump runs three QueryCardAtAddress calls. While discovery
// holds the port, each returns 0 at once, even modes 1 and 7, which otherwise give at least 1.
// They leave no descriptor open, and the card sees only discovery's query.
TEST_F(Discovery, NestedOperationFailsAtBindWhileTheFirstCompletes)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", [](const CardRequest&) { return std::vector<Bytes>{CardReply(1)}; });
    ASSERT_TRUE(card.Ok());
    int nestedModes[3] = {-1, -1, -1};
    int nestedFds = -1;
    pump.After(500, [&] {
        const int fds = CountOpenFds();
        nestedModes[0] = QueryCardAtAddress(services, 0, "00-00-4c-00-00-01");
        nestedModes[1] = QueryCardAtAddress(services, 1, "00-00-4c-00-00-01");
        nestedModes[2] = QueryCardAtAddress(services, 7, "00-00-4c-00-00-01");
        nestedFds = CountOpenFds() - fds;
    });
    EXPECT_EQ(Discover(), 1);
    EXPECT_EQ(nestedModes[0], 0);
    EXPECT_EQ(nestedModes[1], 0);
    EXPECT_EQ(nestedModes[2], 0);
    EXPECT_EQ(nestedFds, 0);
    EXPECT_EQ(card.QueryCount(), 1);
}

} // namespace
} // namespace nicfw::test
