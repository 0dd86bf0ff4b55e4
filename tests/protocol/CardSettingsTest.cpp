/*
 * Tests the card settings exchanges against a FakeCard on a private loopback LAN: query, read,
 * read-back, the restarted-card query, write and verify. A FakeClock and FakePump drive all
 * waiting, so timeouts pass in simulated time and tests can check how long each call took. Each
 * exchange runs inside the fixture's Run, which compares the open descriptor count before and
 * after so that a leaked socket fails the test. The FakeCard logs every request with its
 * destination, bytes and tick, and answers with datagrams built by ReplyBuilder.
 * AdjustRestoreAddress and MacMatches work on records alone and are tested without a network.
 */
#include "FakeCard.h"

#include "protocol/CardSettings.h"
#include "protocol/Datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace nicfw::test {
namespace {

// Fixture shared by the exchange tests. clock, pump and services are declared in this order
// because pump takes clock and services takes both, and members are initialised in declaration
// order.
struct Settings : ::testing::Test {
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    // Each test passes this to NICFW_REQUIRE_LAN before it touches the network.
    PrivateLan lan;

    // Runs `operation` and checks that it closed everything it opened.
    template <typename Operation>
    int Run(Operation operation)
    {
        const int fds = CountOpenFds();
        const int result = operation();
        // Uses EXPECT rather than ASSERT, so the result is still returned and the caller's own
        // checks still run after a leak.
        EXPECT_EQ(CountOpenFds(), fds);
        return result;
    }

    // Builds an answer that ignores the request and sends the same datagrams every time. The
    // vector is captured by value, so it outlives the caller's temporary.
    static FakeCard::Answer Sends(std::vector<Bytes> datagrams)
    {
        return [datagrams](const CardRequest&) { return datagrams; };
    }
};

// A whole reply that carries only a name item. Tests read the name back from cardName to see which
// reply was decoded last.
Bytes Named(const char* name)
{
    return ReplyBuilder().Name(name).End();
}

// ---- the query exchange ----------------------------------------------------

TEST_F(Settings, QueryExchangeDecodesWhatArrivesWithinTheSecond)
{
    NICFW_REQUIRE_LAN(lan);
    // Replies for the two-card case below. first carries an address and a 0x10 text that second
    // lacks, so those must survive from first, while second's name, version and MAC win.
    const Bytes first = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 1}).Ip(10, 0, 0, 1).Name("FIRST").Text(0x10, "KEPT").Version("1.00").End();
    const Bytes second = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 2}).Name("SECOND").Version("2.00").End();

    // result is what SendQueryPacket returns: 1 if anything answered, 0 otherwise.
    struct Case {
        const char* title;
        std::vector<Bytes> sent;
        int delayMs;
        int result;
        const char* name;   // cardName afterwards; the record starts as "BEFORE"
    };
    // The rows pin down the receive loop. At most four datagrams are read, so N4 is the last name
    // decoded. A non-reply still counts as an answer but decodes nothing. An empty datagram ends
    // the receives. A reply delayed 1100 ms arrives after the one-second wait.
    const Case cases[] = {
        {"one reply", {Named("ONE")}, 0, 1, "ONE"},
        {"fifth datagram is not taken", {Named("N1"), Named("N2"), Named("N3"), Named("N4"), Named("N5")}, 0, 1, "N4"},
        {"non-reply first: answered, nothing decoded", {{'x', 'y', 'z'}}, 0, 1, "BEFORE"},
        {"non-reply between replies is passed over", {Named("A"), {'h', 'b'}, Named("B")}, 0, 1, "B"},
        {"empty first datagram is no answer", {{}, Named("LATE")}, 0, 0, "BEFORE"},
        {"empty datagram ends the receives", {Named("A"), {}, Named("B")}, 0, 1, "A"},
        {"reply after the wait is missed", {Named("SLOW")}, 1'100, 0, "BEFORE"},
        {"no answer", {}, 0, 0, "BEFORE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeCard card(pump, clock, "0.0.0.0", Sends(c.sent), c.delayMs);
        ASSERT_TRUE(card.Ok());
        CardParameters record;
        ClearCardParameters(record);
        // A marker that stays only when nothing is decoded into the record.
        std::strcpy(record.cardName, "BEFORE");
        const auto start = clock.WallMs();
        EXPECT_EQ(Run([&] { return SendQueryPacket(services, "127.0.0.1", record); }), c.result);
        EXPECT_STREQ(record.cardName, c.name);
        // The exchange never waits more than one second, even when nothing answers.
        EXPECT_LE(clock.WallMs() - start, 1000);
        // Exactly one query per call: the exchange never retries.
        ASSERT_EQ(card.Requests().size(), 1u);
        EXPECT_TRUE(IsQuery(card.Requests()[0].bytes));
    }

    // Two cards answer: both replies go into the one record, the later one's
    // items win, and what neither carries keeps its value.
    FakeCard card(pump, clock, "0.0.0.0", Sends({first, second}));
    CardParameters record;
    ClearCardParameters(record);
    std::strcpy(record.text06, "LEFT FROM BEFORE");
    // Unlike SendQueryPacket, ReadCardSettings clears the record first, as the text06 check at the
    // end shows.
    EXPECT_EQ(Run([&] { return ReadCardSettings(services, "127.0.0.1", record); }), 1);
    EXPECT_STREQ(record.cardName, "SECOND");
    EXPECT_STREQ(record.firmwareVersion, "2.00");
    EXPECT_EQ(record.macAddress[5], 2);
    // Only first carries an address, so this value survives second's decode.
    EXPECT_EQ(record.ipAddress[3], 1);
    EXPECT_STREQ(record.text10, "KEPT");
    // Each read starts from a cleared record.
    EXPECT_STREQ(record.text06, "");
}

// A record reused for a second card must end up byte for byte equal to a fresh decode of that
// card's reply. No item of the first card, the 0x17 scrambledText included, may be left over.
TEST_F(Settings, ASecondCardReadDoesNotCarryTheFirstCardsItems)
{
    NICFW_REQUIRE_LAN(lan);
    // The first card reports a secret and a text that the second card's reply lacks.
    const Bytes first = ReplyBuilder()
                            .Mac({0, 0, 0x4C, 0, 0, 1})
                            .Ip(10, 0, 0, 1)
                            .Name("FIRST")
                            .Text(0x10, "FIRST'S TEXT")
                            .Item(0x17, {0x5C ^ 'S', 0x5C ^ 'S' ^ 'X', 0x00})
                            .End();
    // second has no 0x10 text and no 0x17 item, so both fields must come out empty.
    const Bytes second = ReplyBuilder().Mac({0, 0, 0x4C, 0, 0, 2}).Ip(10, 0, 0, 2).Name("SECOND").End();
    CardParameters saved;
    ClearCardParameters(saved);
    {
        FakeCard card(pump, clock, "0.0.0.0", Sends({first}));
        ASSERT_EQ(Run([&] { return ReadCardSettings(services, "127.0.0.1", saved); }), 1);
        ASSERT_STREQ(saved.text10, "FIRST'S TEXT");
        // Confirms that the first read filled scrambledText, so the empty check at the end really
        // tests something.
        ASSERT_NE(saved.scrambledText[0], '\0');
    }
    FakeCard card(pump, clock, "0.0.0.0", Sends({second}));
    ASSERT_EQ(Run([&] { return ReadCardSettings(services, "127.0.0.1", saved); }), 1);
    CardParameters expected;
    ClearCardParameters(expected);
    // The expected record is a cleared record with only second's items decoded. DecodeCardReply is
    // given the reply without its first three bytes.
    DecodeCardReply(expected, second.data() + 3, static_cast<int>(second.size()) - 3);
    // memcmp over the whole struct also compares the bytes after each string's terminator. Both
    // sides must therefore start from ClearCardParameters for this comparison to hold.
    EXPECT_EQ(0, std::memcmp(&saved, &expected, sizeof saved)) << "text10 \"" << saved.text10 << "\"";
    EXPECT_STREQ(saved.scrambledText, "");
}

// ReadBackCardSettings queries the address it is given, and QueryRestartedCard queries
// TemporaryAddress, which the request log shows as 11.22.33.44.
TEST_F(Settings, QueryVariantsAskTheirOwnDestination)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", Sends({Named("HERE")}));
    ASSERT_TRUE(card.Ok());
    CardParameters record;
    ClearCardParameters(record);
    EXPECT_EQ(Run([&] { return ReadBackCardSettings(services, "127.0.0.5", record); }), 1);
    EXPECT_EQ(Run([&] { return QueryRestartedCard(services, TemporaryAddress, record); }), 1);
    EXPECT_STREQ(record.cardName, "HERE");
    ASSERT_EQ(card.Requests().size(), 2u);
    EXPECT_EQ(card.Requests()[0].destination, "127.0.0.5");
    EXPECT_EQ(card.Requests()[1].destination, "11.22.33.44");

    // Text that is not an IPv4 address sends nothing and gets no answer.
    EXPECT_EQ(Run([&] { return QueryRestartedCard(services, "11.22.33.44; reboot", record); }), 0);
    // No third request reached the card.
    EXPECT_EQ(card.Requests().size(), 2u);
}

// While PortHolder holds the port, every exchange returns 0 at once. The tick clock does not move,
// and the card never sees a request.
TEST_F(Settings, PortAlreadyHeldFailsEveryExchangeAtOnce)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", Sends({CardReply(1)}));
    PortHolder holder;
    ASSERT_TRUE(card.Ok() && holder.Ok());
    CardParameters record;
    ClearCardParameters(record);
    const auto start = clock.TickMs();
    EXPECT_EQ(Run([&] { return ReadCardSettings(services, "127.0.0.1", record); }), 0);
    EXPECT_EQ(Run([&] { return QueryCardAtAddress(services, 0, "00-00-4c-00-00-01"); }), 0);
    EXPECT_EQ(Run([&] { return QueryCardAtAddress(services, 1, "00-00-4c-00-00-01"); }), 0);
    EXPECT_EQ(Run([&] { return QueryCardAtAddress(services, 3, "00-00-4c-00-00-01"); }), 0);
    EXPECT_EQ(Run([&] { return WriteCardSettings(services, record); }), 0);
    EXPECT_EQ(clock.TickMs(), start);
    // Gives any datagram that did go out time to reach the card before the empty check, so a stray
    // send cannot go unseen.
    pump.WaitForActivity(50);
    pump.DispatchPending();
    EXPECT_TRUE(card.Requests().empty());
}

// ---- QueryCardAtAddress ------------------------------------------------------

Bytes AtTemporary(std::uint8_t last, std::uint8_t firstOctet = 11)
{
    return ReplyBuilder().Mac({0x00, 0x00, 0x4C, 0x01, 0x02, last}).Ip(firstOctet, 22, 33, 44).Name("FACTORY").End();
}

// Mode 0 gives 1 only when the last reply decoded has the exact lowercase MAC text and the address
// 11.22.33.44. Mode 1 gives 2 if a reply arrived and 1 otherwise. The rows with other modes give 1
// both with and without an answer.
TEST_F(Settings, QueryCardAtAddressModes)
{
    NICFW_REQUIRE_LAN(lan);
    const char* mac = "00-00-4c-01-02-03";
    const Bytes junk{'j', 'u', 'n', 'k'};
    struct Case {
        const char* title;
        std::vector<Bytes> sent;
        int mode;
        const char* macText;
        int result;
    };
    // As in the query exchange, only four receives are made. A junk datagram in front of a reply
    // frees its slot for that reply, but four junk datagrams use up every receive. An empty
    // datagram ends the receives at once.
    const Case cases[] = {
        {"mode 0: the selected card at 11.22.33.44", {AtTemporary(3)}, 0, mac, 1},
        {"mode 0: MAC differs in letter case only", {AtTemporary(3)}, 0, "00-00-4C-01-02-03", 0},
        {"mode 0: another card", {AtTemporary(4)}, 0, mac, 0},
        {"mode 0: the card reports another address", {AtTemporary(3, 12)}, 0, mac, 0},
        {"mode 0: no answer", {}, 0, mac, 0},
        {"mode 0: the last reply decides (wrong last)", {AtTemporary(3), AtTemporary(4)}, 0, mac, 0},
        {"mode 0: the last reply decides (right last)", {AtTemporary(4), AtTemporary(3)}, 0, mac, 1},
        {"mode 0: non-replies dropped, slot reused", {junk, AtTemporary(3), {'h', 'b'}}, 0, mac, 1},
        {"mode 0: a reply after four receives is not taken", {junk, junk, junk, junk, AtTemporary(3)}, 0, mac, 0},
        {"mode 0: a reply after an empty datagram is not taken", {{}, AtTemporary(3)}, 0, mac, 0},
        {"mode 1: someone answers", {AtTemporary(9)}, 1, mac, 2},
        {"mode 1: nobody answers", {}, 1, mac, 1},
        {"mode 1: only non-replies", {junk, junk}, 1, mac, 1},
        {"other mode with an answer", {AtTemporary(3)}, 2, mac, 1},
        {"other mode without an answer", {}, -1, mac, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The card listens on TemporaryAddress itself, so only a query sent there reaches it.
        FakeCard card(pump, clock, TemporaryAddress, Sends(c.sent));
        ASSERT_TRUE(card.Ok());
        EXPECT_EQ(Run([&] { return QueryCardAtAddress(services, c.mode, c.macText); }), c.result);
        ASSERT_EQ(card.Requests().size(), 1u);
        EXPECT_TRUE(IsQuery(card.Requests()[0].bytes));
    }
}

// ---- WriteCardSettings -----------------------------------------------------------

TEST_F(Settings, WriteCardSettingsSendsThePrefixedWriteToTheTemporaryAddress)
{
    NICFW_REQUIRE_LAN(lan);
    // Two answers are scripted, but the write decodes neither of them, as the cardName check at
    // the end shows.
    FakeCard card(pump, clock, TemporaryAddress, Sends({Named("ACK"), Named("ACK")}));
    ASSERT_TRUE(card.Ok());
    CardParameters saved;
    ClearCardParameters(saved);
    saved.baudIndex = 6;
    std::strcpy(saved.cardName, "PRINTER1");

    // Encodes a copy, because the encoder also writes into the record it is given; saved stays as
    // the write will first see it.
    CardParameters expected = saved;
    std::uint8_t body[kMaxSettingsWrite + 1];
    const int length = EncodeSettingsWrite(expected, body);

    const auto start = clock.WallMs();
    EXPECT_EQ(Run([&] { return WriteCardSettings(services, saved); }), 1);
    // The write always waits exactly one second, even though the answers arrive at once. The
    // queries, by contrast, wait at most one second.
    EXPECT_EQ(clock.WallMs() - start, 1000);
    ASSERT_EQ(card.Requests().size(), 1u);
    const CardRequest& write = card.Requests()[0];
    EXPECT_EQ(write.destination, "11.22.33.44");
    // The datagram is the encoded body behind the two-byte prefix 0x21 0x03.
    ASSERT_EQ(write.bytes.size(), static_cast<std::size_t>(length) + 2);
    EXPECT_EQ(write.bytes[0], 0x21);
    EXPECT_EQ(write.bytes[1], 0x03);
    EXPECT_EQ(0, std::memcmp(write.bytes.data() + 2, body, length));
    // The encoder's side effect on the saved record.
    EXPECT_EQ(saved.baudRate, 9600);
    // In these expectations, baudIndex 6 gives baudRate 9600 and baudCode2 0x08, and both show up
    // in the caller's record after the write.
    EXPECT_EQ(saved.baudCode2, 0x08);
    // The answers were not decoded into it.
    EXPECT_STREQ(saved.cardName, "PRINTER1");
}

// No card is present, yet the write still returns 1: success here means the write was sent, not
// that anything answered.
TEST_F(Settings, WriteCardSettingsSucceedsWithoutAnyAnswer)
{
    NICFW_REQUIRE_LAN(lan);
    CardParameters saved;
    ClearCardParameters(saved);
    EXPECT_EQ(Run([&] { return WriteCardSettings(services, saved); }), 1);
}

// ---- AdjustRestoreAddress and MacMatches -------------------------------------------

TEST(AdjustRestoreAddress, ClassfulDefaultMaskOnlyWhenNoneWasReported)
{
    struct Case {
        std::array<std::uint8_t, 4> address, mask, expectedMask;
        int result;
    };
    const Case cases[] = {
        {{10, 1, 2, 3}, {0, 0, 0, 0}, {255, 0, 0, 0}, 1},
        {{127, 0, 0, 1}, {0, 0, 0, 0}, {255, 0, 0, 0}, 1},
        {{128, 0, 0, 1}, {0, 0, 0, 0}, {255, 255, 0, 0}, 1},
        {{172, 16, 0, 5}, {0, 0, 0, 0}, {255, 255, 0, 0}, 1},
        {{192, 168, 1, 7}, {0, 0, 0, 0}, {255, 255, 255, 0}, 1},
        {{223, 1, 1, 1}, {0, 0, 0, 0}, {255, 255, 255, 0}, 1},
        {{224, 0, 0, 1}, {0, 0, 0, 0}, {255, 0, 0, 0}, 0},
        {{230, 1, 1, 1}, {0, 0, 0, 0}, {255, 0, 0, 0}, 0},
        {{255, 255, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 0}, 0},
        {{10, 1, 2, 3}, {255, 255, 255, 0}, {255, 255, 255, 0}, 1},
        {{192, 168, 1, 7}, {0, 0, 0, 1}, {0, 0, 0, 1}, 1},
        {{230, 1, 1, 1}, {0, 0, 128, 0}, {0, 0, 128, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.address[0]} << "." << int{c.address[1]} << " mask "
                                        << int{c.mask[0]} << "." << int{c.mask[3]});
        CardParameters record;
        ClearCardParameters(record);
        std::memcpy(record.ipAddress, c.address.data(), 4);
        std::memcpy(record.subnetMask, c.mask.data(), 4);
        CardParameters expected = record;
        std::memcpy(expected.subnetMask, c.expectedMask.data(), 4);
        EXPECT_EQ(AdjustRestoreAddress(record), c.result);
        // Apart from the mask, no byte of the record may change.
        EXPECT_EQ(0, std::memcmp(&record, &expected, sizeof record)) << "only the mask may change";
    }
}

// Only the exact lowercase, hyphen-separated text of the six bytes matches. Capitals, colons, a
// trailing space, a short string and the empty string all give 0.
TEST(MacMatches, ExactLowerCaseHyphenatedText)
{
    CardParameters record;
    ClearCardParameters(record);
    const std::uint8_t mac[6] = {0x00, 0x00, 0x4C, 0x01, 0x02, 0x03};
    std::memcpy(record.macAddress, mac, 6);
    EXPECT_EQ(MacMatches("00-00-4c-01-02-03", record), 1);
    EXPECT_EQ(MacMatches("00-00-4C-01-02-03", record), 0);
    EXPECT_EQ(MacMatches("00:00:4c:01:02:03", record), 0);
    EXPECT_EQ(MacMatches("00-00-4c-01-02-03 ", record), 0);
    EXPECT_EQ(MacMatches("00-00-4c-01-02-0", record), 0);
    EXPECT_EQ(MacMatches("", record), 0);
}

// ---- VerifyCardSettings ------------------------------------------------------------

struct Reported {
    // The defaults describe the saved card. Each case changes one member, through a designated
    // initialiser, to see whether verification notices.
    std::uint8_t maskLast = 0;
    std::uint8_t option0C = 1;
    std::uint8_t info0E = 5;
    const char* version = "1.00";
    const char* name = "PRINTER1";
    std::uint8_t firstOctet = 192;
};

// A full reply covering mask, baud, mode, name, texts, options, the 0x17 item and version. Only
// the members of Reported vary between calls.
Bytes SettingsReply(const Reported& r)
{
    return ReplyBuilder()
        .Mac({0x00, 0x00, 0x4C, 0x01, 0x02, 0x03})
        .Ip(r.firstOctet, 168, 1, 20)
        .Item(0x1D, {255, 255, 255, r.maskLast})
        .Item(0x04, {0x80, 0x25})
        .Item(0x05, {0xFF})
        .Name(r.name)
        .Text(0x06, "LOCATION")
        .Item(0x0C, {r.option0C})
        .Item(0x0E, {r.info0E})
        .Item(0x18, {7})
        .Text(0x11, "SHORT")
        .Item(0x17, {0x31, 0x32})
        .Version(r.version)
        .End();
}

// Decodes a reply into a cleared record, skipping its first three bytes. Tests use it to stand in
// for the record saved before a write.
CardParameters Decoded(const Bytes& reply)
{
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, reply.data() + 3, static_cast<int>(reply.size()) - 3);
    return record;
}

// Differences in subnet mask, option0C or firmware version still verify (1). Differences in info0E
// or name fail (0).
TEST_F(Settings, VerifyComparesOnlyTheWrittenBackFields)
{
    NICFW_REQUIRE_LAN(lan);
    const CardParameters saved = Decoded(SettingsReply({}));
    struct Case {
        const char* title;
        Reported reported;
        int result;
    };
    const Case cases[] = {
        {"same settings", {}, 1},
        {"other subnet mask", {.maskLast = 128}, 1},
        {"other option0C", {.option0C = 9}, 1},
        {"other firmware version", {.version = "2.00"}, 1},
        {"other info0E", {.info0E = 6}, 0},
        {"other name", {.name = "PRINTER2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeCard card(pump, clock, "0.0.0.0", Sends({SettingsReply(c.reported)}));
        ASSERT_TRUE(card.Ok());
        CardParameters fresh;
        ClearCardParameters(fresh);
        EXPECT_EQ(Run([&] { return VerifyCardSettings(services, "127.0.0.1", saved, fresh); }), c.result);
        // Even a mismatch ends verification after one query: an answer with an address is never
        // retried.
        EXPECT_EQ(card.QueryCount(), 1);
    }
}

// Every field, one row each: the card's reply differs from the saved record
// in that field only (a later item overrides an earlier one; the three
// fields that no item carries differ in the saved record instead). A
// compared field gives 0, an excluded one 1.
TEST_F(Settings, VerifyComparesEveryWrittenBackFieldAndNoOther)
{
    NICFW_REQUIRE_LAN(lan);
    // Turns text into a NUL-terminated item value.
    const auto text = [](std::string_view t) {
        Bytes value(t.begin(), t.end());
        value.push_back(0);
        return value;
    };
    // Every item with a value, the markers of 0x0F and 0x15 set first so
    // that a later 0x07 changes only cardName.
    const ReplyBuilder base = ReplyBuilder()
                           .Item(0x0F, text("NAME0F"))
                           .Item(0x15, text("NAME15"))
                           .Mac({0x00, 0x00, 0x4C, 0x01, 0x02, 0x03})
                           .Ip(192, 168, 1, 20)
                           .Item(0x1D, {255, 255, 255, 0})
                           .Item(0x02, {1})
                           .Item(0x03, {2})
                           .Item(0x04, {0x80, 0x25})
                           .Item(0x05, {0xFF})
                           .Item(0x06, text("LOCATION"))
                           .Item(0x07, text("PRINTER1"))
                           .Item(0x08, {8})
                           .Item(0x09, {9})
                           .Item(0x0A, {10})
                           .Item(0x0B, {11})
                           .Item(0x0C, {12})
                           .Item(0x18, {24})
                           .Item(0x19, {25})
                           .Item(0x10, text("TEXT10"))
                           .Item(0x11, text("SHORT0"))
                           .Item(0x12, text("SHORT1"))
                           .Item(0x13, text("SHORT2"))
                           .Item(0x14, text("SHORT3"))
                           .Item(0x17, {0x31, 0x32})
                           .Item(0x0D, {13})
                           .Item(0x0E, {14})
                           .Item(0x16, text("HW-100"))
                           .Item(0xF6, text("F6"))
                           .Item(0xF9, {0xF9})
                           .Item(0xFB, text("1.00"))
                           .Item(0xFC, {0xFC})
                           .Item(0xFD, {0xFD});
    // saved decodes every item of base, so each row can make it differ from the card's reply in
    // exactly one field.
    const CardParameters saved = Decoded(base.End());
    struct Case {
        const char* field;
        Bytes laterItem;                            // tag, length, value: appended to the card's reply
        void (*changeSaved)(CardParameters&) = nullptr; // for fields no item carries
        int result = 0;
    };
    // result defaults to 0, which marks a compared field; rows for fields that are not compared
    // give 1 explicitly. The 0xF8 row changes only the last three MAC bytes, and the baud row
    // changes baudRate and baudIndex together.
    const Case cases[] = {
        {"nothing differs", {}, nullptr, 1},
        // Compared.
        {"leadByte", {}, [](CardParameters& r) { r.leadByte ^= 1; }},
        {"macAddress", {0xF7, 6, 0x02, 0x00, 0x4C, 0x01, 0x02, 0x03}},
        {"macAddress bytes 4 to 6", {0xF8, 3, 0x09, 0x09, 0x09}},
        {"ipAddress", {0x01, 4, 192, 168, 1, 21}},
        {"baudRate and baudIndex", {0x04, 2, 0x00, 0x4B}},
        {"mode05", {0x05, 1, 0x80}},
        {"text06", {0x06, 2, 'X', 0}},
        {"cardName", {0x07, 2, 'X', 0}},
        {"option08", {0x08, 1, 0}},
        {"option09", {0x09, 1, 0}},
        {"option0A", {0x0A, 1, 0}},
        {"option0B", {0x0B, 1, 0}},
        {"option18", {0x18, 1, 0}},
        {"option19", {0x19, 1, 0}},
        {"name0F", {0x0F, 2, 'X', 0}},
        {"text10", {0x10, 2, 'X', 0}},
        {"shortTexts[0]", {0x11, 2, 'X', 0}},
        {"shortTexts[1]", {0x12, 2, 'X', 0}},
        {"shortTexts[2]", {0x13, 2, 'X', 0}},
        {"shortTexts[3]", {0x14, 2, 'X', 0}},
        {"name15", {0x15, 2, 'X', 0}},
        {"scrambledText", {0x17, 2, 0x31, 0x33}},
        {"info0E", {0x0E, 1, 0}},
        {"spareByte", {}, [](CardParameters& r) { r.spareByte = 1; }},
        {"spareText6", {}, [](CardParameters& r) { r.spareText6[0] = 'X'; }},
        {"spareText16", {}, [](CardParameters& r) { r.spareText16[0] = 'X'; }},
        // Not compared.
        {"subnetMask", {0x1D, 4, 255, 255, 0, 0}, nullptr, 1},
        {"baudCode1", {0x02, 1, 7}, nullptr, 1},
        {"baudCode2", {0x03, 1, 7}, nullptr, 1},
        {"option0C", {0x0C, 1, 0}, nullptr, 1},
        {"infoFC", {0xFC, 1, 0}, nullptr, 1},
        {"infoFD", {0xFD, 1, 0}, nullptr, 1},
        {"info0D", {0x0D, 1, 0}, nullptr, 1},
        {"infoF9", {0xF9, 1, 0}, nullptr, 1},
        {"firmwareVersion", {0xFB, 5, '2', '.', '0', '0', 0}, nullptr, 1},
        {"hardwareType", {0x16, 2, 'X', 0}, nullptr, 1},
        {"textF6", {0xF6, 2, 'X', 0}, nullptr, 1},
        {"hasHardwareType", {}, [](CardParameters& r) { r.hasHardwareType = 0; }, 1},
        {"has15", {}, [](CardParameters& r) { r.has15 = 0; }, 1},
        {"hasF8", {}, [](CardParameters& r) { r.hasF8 = 1; }, 1},
        {"infoFE", {}, [](CardParameters& r) { r.infoFE = 0x42; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Copies base, so items added for one row never leak into the next.
        ReplyBuilder reply = base;
        if (!c.laterItem.empty())
            reply.Item(c.laterItem[0], Bytes(c.laterItem.begin() + 2, c.laterItem.end()));
        CardParameters expected = saved;
        // For fields that no item carries, the saved side is changed instead.
        if (c.changeSaved != nullptr)
            c.changeSaved(expected);
        FakeCard card(pump, clock, "0.0.0.0", Sends({reply.End()}));
        ASSERT_TRUE(card.Ok());
        CardParameters fresh;
        ClearCardParameters(fresh);
        EXPECT_EQ(Run([&] { return VerifyCardSettings(services, "127.0.0.1", expected, fresh); }), c.result);
    }
}

// Verification keeps querying for up to about thirty seconds, until an answer with a nonzero first
// address byte arrives. A card silent for 10 s gives 1 within 10 to 12 s. Silence, a first octet
// of 0, or a port held throughout give 0 after 29 to 31 s.
TEST_F(Settings, VerifyWaitsForAnAddressUpToThirtySeconds)
{
    NICFW_REQUIRE_LAN(lan);
    const CardParameters saved = Decoded(SettingsReply({}));
    struct Case {
        const char* title;
        int silentMs;              // the card answers only after this
        std::uint8_t firstOctet;
        bool portHeld;
        int result;
        std::int64_t minMs, maxMs; // duration of the call
    };
    const Case cases[] = {
        {"answers after 10 s", 10'000, 192, false, 1, 10'000, 12'000},
        {"never answers", 1'000'000, 192, false, 0, 29'000, 31'000},
        {"answers with first address byte 0", 0, 0, false, 0, 29'000, 31'000},
        {"port 8451 held all along", 0, 192, true, 0, 29'000, 31'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::int64_t begin = clock.TickMs();
        Reported reported;
        reported.firstOctet = c.firstOctet;
        // Answers only requests stamped silentMs or more after begin, on the simulated tick clock.
        FakeCard card(pump, clock, "0.0.0.0", [&](const CardRequest& request) {
            return request.tickMs - begin >= c.silentMs ? std::vector<Bytes>{SettingsReply(reported)}
                                                        : std::vector<Bytes>{};
        });
        ASSERT_TRUE(card.Ok());
        // Declared optional so that the port is held only in the row that needs it and is freed
        // when the iteration ends.
        std::optional<PortHolder> holder;
        if (c.portHeld)
            holder.emplace();
        CardParameters fresh;
        ClearCardParameters(fresh);
        const int dispatchesBefore = pump.dispatchCalls;
        EXPECT_EQ(Run([&] { return VerifyCardSettings(services, "127.0.0.1", saved, fresh); }), c.result);
        const std::int64_t took = clock.TickMs() - begin;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        // One query per second at most: no attempt runs without its wait.
        EXPECT_LE(card.QueryCount(), took / 1000 + 1);
        // Caps pump dispatches, so a loop that spins without waiting fails here instead of running
        // on.
        EXPECT_LT(pump.dispatchCalls - dispatchesBefore, 10'000);
    }
}

} // namespace
} // namespace nicfw::test
