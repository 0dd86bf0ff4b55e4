// The simulated card on the virtual LAN: what the tool relies on a card to
// do, checked from the host's side and in the card's event log.
#include "CardImage.h"
#include "LabClient.h"
#include "protocol/Datagram.h"
#include "support/Lab.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

namespace nicfw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::uint8_t kTemporary[4] = {11, 22, 33, 44};

// Builds an image with the header line the card parses, then bodyBytes of a fixed pattern, so
// every run produces the same bytes and the same hash.
std::string Image(const std::string& version, const std::string& hardwareType, std::size_t bodyBytes)
{
    std::string image = "NICFW-IMAGE version=" + version + " hwtype=" + hardwareType + "\n";
    for (std::size_t i = 0; i < bodyBytes; ++i)
        image += static_cast<char>((i * 7 + 3) & 0xFF);
    return image;
}

std::string Sha256(const std::string& bytes)
{
    // Hashes with the simulator's own ImageReceiver, the same type whose FinishSha256 the card's
    // image_stored hash is compared against.
    cardsim::ImageReceiver receiver;
    receiver.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return receiver.FinishSha256();
}

// The host route and static ARP entry through which the tool reaches a
// restarted card at 11.22.33.44.
bool RouteTemporaryAddressTo(const Lab& lab, const std::string& mac)
{
    // The /32 route sends the temporary address out of the lab bridge with the host's address as
    // source, and the permanent neighbour entry pins which MAC receives it; replace also succeeds
    // when an entry already exists.
    return Ip({"route", "replace", "11.22.33.44/32", "dev", lab.Bridge(), "src", lab.HostAddress()}) &&
           Ip({"neigh", "replace", "11.22.33.44", "lladdr", mac, "dev", lab.Bridge(), "nud", "permanent"});
}

// Returns the raw command lines the card logged over FTP, in log order, with their CRLF endings.
std::vector<std::string> FtpLines(const Lab& lab, int card)
{
    std::vector<std::string> lines;
    for (const auto& e : lab.Events(card, "ftp_command"))
        lines.push_back(e.at("line").get<std::string>());
    return lines;
}

TEST(CardSimLab, QueryGetsAReplyThatDecodesToTheCardsConfig)
{
    // near keeps the default settings that the byMac checks below spell out; foreign sits on a
    // subnet the host has no address in and sets extra keys for baud and text06.
    LabCard near;
    LabCard foreign;
    foreign.name = "LAB-COLOR";
    foreign.ip = "192.168.1.20";
    foreign.mask = "255.255.255.0";
    foreign.mac = "02:00:00:ab:cd:01";
    foreign.hardwareType = "HW-200";
    foreign.hardwareTypeAsFA = true;
    foreign.version = "1.01";
    foreign.extra = {{"baud", "19200"}, {"text06", "2nd floor"}};
    Lab lab({near, foreign});
    NICFW_REQUIRE_LAB(lab);
    HostPort port;
    ASSERT_TRUE(port.Ok());

    // One broadcast reaches both cards without any route, and every datagram collected within 1000
    // ms must be a reply.
    ASSERT_TRUE(port.Query("255.255.255.255"));
    std::map<std::string, CardParameters> byMac;
    for (const ReceivedDatagram& d : port.Collect(1000)) {
        ASSERT_TRUE(IsReply(d.bytes.data(), static_cast<std::ptrdiff_t>(d.bytes.size())));
        CardParameters record;
        ClearCardParameters(record);
        // The decoder gets the bytes after the 3-byte reply header.
        DecodeCardReply(record, d.bytes.data() + 3, static_cast<int>(d.bytes.size()) - 3);
        // Keyed by MAC, so a card answering twice would still count once and the size check counts
        // cards.
        byMac[MacColons(record.macAddress)] = record;
        EXPECT_EQ(IpText(record.ipAddress), d.from) << "a card answers from its own address";
    }
    ASSERT_EQ(2u, byMac.size());
    const CardParameters& a = byMac.at("02:00:00:12:34:56");
    EXPECT_STREQ("PRINTER1", a.cardName);
    EXPECT_EQ("10.77.1.20", IpText(a.ipAddress));
    EXPECT_EQ("255.255.0.0", IpText(a.subnetMask));
    EXPECT_STREQ("HW-100", a.hardwareType);
    EXPECT_STREQ("1.02", a.firmwareVersion);
    EXPECT_EQ(9600, a.baudRate);
    const CardParameters& b = byMac.at("02:00:00:ab:cd:01");
    EXPECT_STREQ("LAB-COLOR", b.cardName);
    EXPECT_EQ("192.168.1.20", IpText(b.ipAddress));
    EXPECT_EQ("255.255.255.0", IpText(b.subnetMask));
    EXPECT_STREQ("HW-200", b.hardwareType);
    EXPECT_EQ(1, b.hasHardwareType);
    EXPECT_STREQ("1.01", b.firmwareVersion);
    EXPECT_EQ(19200, b.baudRate);
    EXPECT_STREQ("2nd floor", b.text06);

    // Unicast on the host's subnet works directly; a foreign subnet only
    // through a host route, as the default gateway does not exist.
    const auto direct = port.Ask("10.77.1.20");
    ASSERT_TRUE(direct);
    EXPECT_STREQ("PRINTER1", direct->cardName);
    EXPECT_FALSE(port.Ask("192.168.1.20", 600));
    // Adding a host route through the bridge is enough to reach the foreign card.
    ASSERT_TRUE(Ip({"route", "replace", "192.168.1.20/32", "dev", lab.Bridge(), "src", lab.HostAddress()}));
    const auto routed = port.Ask("192.168.1.20");
    ASSERT_TRUE(routed);
    EXPECT_STREQ("LAB-COLOR", routed->cardName);

    const auto queries = lab.Events(0, "query");
    ASSERT_EQ(2u, queries.size());
    EXPECT_EQ("10.77.0.1:8451", queries[0].at("from"));
    EXPECT_EQ("255.255.255.255", queries[0].at("to"));
    EXPECT_EQ("10.77.1.20", queries[1].at("to"));
}

TEST(CardSimLab, SettingsWriteSilencesTheCardThenItAnswersAtTheNewAddress)
{
    LabCard card;
    // 1500 ms of silence after a write; the elapsed check below proves the new address answers no
    // sooner.
    card.restartSilenceMs = 1500;
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    HostPort port;
    auto settings = port.Ask("10.77.1.20");
    ASSERT_TRUE(settings);
    const std::uint8_t newAddress[4] = {10, 77, 2, 30};
    // Edits the settings read back from the card: new address, name, a short text, mode and baud
    // index.
    std::memcpy(settings->ipAddress, newAddress, 4);
    std::strcpy(settings->cardName, "RENAMED");
    std::strcpy(settings->shortTexts[1], "queue-b");
    settings->mode05 = 1;
    settings->baudIndex = 8;

    const auto written = Clock::now();
    const auto datagram = SettingsWriteDatagram(*settings);
    ASSERT_TRUE(port.Send("10.77.1.20", datagram.data(), datagram.size()));
    // Each of these asks waits 500 ms, so about a second of the silence passes here before the new
    // address is polled for up to 10 s.
    EXPECT_FALSE(port.Ask("10.77.1.20", 500)) << "silent at the old address";
    EXPECT_FALSE(port.Ask("10.77.2.30", 500)) << "and not yet at the new one";
    const auto answer = port.AskUntilAnswer("10.77.2.30", 10'000);
    ASSERT_TRUE(answer);
    EXPECT_GE(Clock::now() - written, 1500ms);
    EXPECT_STREQ("RENAMED", answer->cardName);
    EXPECT_STREQ("queue-b", answer->shortTexts[1]);
    EXPECT_EQ(1, answer->mode05);
    // The baud index 8 that was written comes back as a rate of 38400.
    EXPECT_EQ(38400, answer->baudRate);
    EXPECT_EQ("02:00:00:12:34:56", MacColons(answer->macAddress));
    EXPECT_STREQ("1.02", answer->firmwareVersion);
    // The MAC and firmware version come through unchanged, and the old address no longer answers.
    EXPECT_FALSE(port.Ask("10.77.1.20", 300)) << "the old address is gone";

    const auto logged = lab.Events(0, "settings_written");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("RENAMED", logged[0]["settings"]["name"]);
    EXPECT_EQ("10.77.2.30", logged[0]["settings"]["ip"]);
    EXPECT_EQ(38400, logged[0]["settings"]["baud_rate"]);
    // With a 0 ms wait these look only at events already logged.
    EXPECT_TRUE(lab.WaitForEvent(0, "address", 0ms, [](const auto& e) { return e["ip"] == "10.77.2.30"; }));
    EXPECT_TRUE(lab.WaitForEvent(0, "restart", 0ms, [](const auto& e) { return e["reason"] == "settings_write"; }));
}

TEST(CardSimLab, StoredImageBringsTheCardBackAtTheTemporaryAddress)
{
    struct Case {
        const char* imageHardwareType;
        const char* expectedVersion;
    };
    // The first card gets an image for its own hardware type and takes version 2.00. The second,
    // also HW-100 as the last check shows, gets an image for HW-999 and keeps 1.02. Both still
    // come back at the temporary address.
    const Case cases[] = {{"HW-100", "2.00"}, {"HW-999", "1.02"}};
    LabCard first;
    LabCard second = LabCard::Numbered(1);
    Lab lab({first, second});
    NICFW_REQUIRE_LAB(lab);
    const std::string macs[] = {first.mac, second.mac};
    const std::string addresses[] = {first.ip, second.ip};

    for (int card = 0; card < 2; ++card) {
        SCOPED_TRACE(cases[card].imageHardwareType);
        const std::string image = Image("2.00", cases[card].imageHardwareType, 20'000);
        // The upload's first reply must be the FTP greeting 220.
        const FtpResult upload = UploadImage(addresses[card], image);
        ASSERT_TRUE(upload.completed);
        EXPECT_EQ("220", upload.replies.front().substr(0, 3));

        const auto stored = lab.WaitForEvent(card, "image_stored", 5s);
        ASSERT_TRUE(stored);
        // The card's log must show the same size and hash as the bytes sent.
        EXPECT_EQ(image.size(), stored->at("size").get<std::size_t>());
        EXPECT_EQ(Sha256(image), stored->at("sha256"));
        // The client's last receive may take the transfer's reply, before the
        // card has handled QUIT: wait for that line rather than race it.
        EXPECT_TRUE(lab.WaitForEvent(card, "ftp_command", 5s, [](const auto& e) { return e["line"] == "QUIT\r\n"; }));
        const auto lines = FtpLines(lab, card);
        ASSERT_EQ(5u, lines.size());
        EXPECT_EQ("USER (none)\r\n", lines[0]);
        EXPECT_EQ("TYPE I\r\n", lines[1]);
        // Only the PORT prefix with the host's address is checked; the port fields after it are
        // not.
        EXPECT_EQ(0u, lines[2].rfind("PORT 10,77,0,1,", 0)) << lines[2];
        EXPECT_EQ("STOR tmp.bin\r\n", lines[3]);
        EXPECT_EQ("QUIT\r\n", lines[4]);

        HostPort port;
        ASSERT_TRUE(RouteTemporaryAddressTo(lab, macs[card]));
        const auto answer = port.AskUntilAnswer("11.22.33.44", 10'000);
        ASSERT_TRUE(answer);
        EXPECT_EQ(0, std::memcmp(answer->ipAddress, kTemporary, 4));
        EXPECT_EQ("255.0.0.0", IpText(answer->subnetMask));
        EXPECT_EQ(macs[card], MacColons(answer->macAddress));
        EXPECT_STREQ(cases[card].expectedVersion, answer->firmwareVersion);
        EXPECT_STREQ("HW-100", answer->hardwareType);
    }
}

TEST(CardSimLab, PowerCycleOnlyCardStaysSilentUntilSwitchedOffAndOn)
{
    LabCard card;
    // This card needs a power cycle to come back after an image, even with restartSilenceMs set.
    card.powerCycleAfterImage = true;
    card.restartSilenceMs = 1000;
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    ASSERT_TRUE(UploadImage(card.ip, Image("2.00", "HW-100", 3000)).completed);
    ASSERT_TRUE(RouteTemporaryAddressTo(lab, card.mac));
    HostPort port;
    const auto silentUntil = Clock::now() + 3s;
    // For 3 s, three times the restart silence, neither the temporary nor the old address answers;
    // each pair of asks takes about 800 ms.
    while (Clock::now() < silentUntil) {
        EXPECT_FALSE(port.Ask("11.22.33.44", 400));
        EXPECT_FALSE(port.Ask(card.ip, 400));
    }
    // No restarted event is logged while the card waits for power.
    EXPECT_TRUE(lab.Events(0, "restarted").empty());

    // After the lab's power cycle the card answers at the temporary address with the new version.
    ASSERT_TRUE(lab.PowerCycle(0));
    const auto answer = port.AskUntilAnswer("11.22.33.44", 10'000);
    ASSERT_TRUE(answer);
    EXPECT_STREQ("2.00", answer->firmwareVersion);
    EXPECT_EQ(card.mac, MacColons(answer->macAddress));
    EXPECT_EQ(1u, lab.Events(0, "power_cycle").size());
}

TEST(CardSimLab, ReplyFaultsAsSeenByTheHost)
{
    struct Case {
        const char* key;
        const char* value;
        std::function<void(const std::vector<ReceivedDatagram>&)> check;
    };
    // Decodes only the datagrams IsReply accepts, and passes the decoder at most 500 bytes of
    // each.
    auto replies = [](const std::vector<ReceivedDatagram>& all) {
        std::vector<CardParameters> decoded;
        for (const auto& d : all) {
            if (IsReply(d.bytes.data(), static_cast<std::ptrdiff_t>(d.bytes.size()))) {
                CardParameters r;
                ClearCardParameters(r);
                DecodeCardReply(r, d.bytes.data() + 3, static_cast<int>(std::min<std::size_t>(d.bytes.size(), 500)) - 3);
                decoded.push_back(r);
            }
        }
        return decoded;
    };
    // One case per fault key; the number of datagrams and of decodable replies shows each fault as
    // the host sees it.
    const std::vector<Case> cases = {
        {"answer_twice", "1", [&](const auto& all) { EXPECT_EQ(2u, replies(all).size()); }},
        {"replies_per_query", "3", [&](const auto& all) { EXPECT_EQ(3u, replies(all).size()); }},
        {"junk_before_reply", "1",
         [&](const auto& all) {
             ASSERT_EQ(2u, all.size());
             EXPECT_FALSE(IsReply(all[0].bytes.data(), static_cast<std::ptrdiff_t>(all[0].bytes.size())));
             EXPECT_EQ(1u, replies(all).size());
         }},
        {"short_before_reply", "1",
         [&](const auto& all) {
             ASSERT_EQ(2u, all.size());
             // The short datagram before the real reply is 2 bytes long on the wire.
             EXPECT_EQ(2u, all[0].wireLength);
             EXPECT_EQ(1u, replies(all).size());
         }},
        {"oversized_reply", "1",
         [&](const auto& all) {
             // The oversized reply arrives as one datagram longer than 500 bytes; only its length
             // is checked.
             ASSERT_EQ(1u, all.size());
             EXPECT_GT(all[0].wireLength, 500u);
         }},
        {"omit_version", "1",
         [&](const auto& all) {
             ASSERT_EQ(1u, replies(all).size());
             // Without the version item the decoder reports "-----", while the hardware type is
             // still present.
             EXPECT_STREQ("-----", replies(all)[0].firmwareVersion);
             EXPECT_EQ(1, replies(all)[0].hasHardwareType);
         }},
        {"omit_hwtype", "1",
         [&](const auto& all) {
             ASSERT_EQ(1u, replies(all).size());
             EXPECT_EQ(0, replies(all)[0].hasHardwareType);
             EXPECT_STREQ("1.02", replies(all)[0].firmwareVersion);
         }},
    };
    std::vector<LabCard> cards;
    // Each case runs on its own numbered card with just that one fault key set, so one lab serves
    // all cases.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        LabCard card = LabCard::Numbered(static_cast<int>(i));
        card.extra[cases[i].key] = cases[i].value;
        cards.push_back(card);
    }
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    HostPort port;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].key);
        // Each card is queried by unicast in turn, and its 600 ms collection is checked before the
        // next query.
        ASSERT_TRUE(port.Query(cards[i].ip));
        cases[i].check(port.Collect(600));
    }
}

TEST(CardSimLab, SettingsWriteFaults)
{
    LabCard neverSilent = LabCard::Numbered(0);
    // never_silent applies the write without a silent restart; never_return stays silent until
    // power cycled.
    neverSilent.extra["never_silent"] = "1";
    LabCard neverReturns = LabCard::Numbered(1);
    neverReturns.extra["never_return"] = "1";
    neverReturns.restartSilenceMs = 1000;
    Lab lab({neverSilent, neverReturns});
    NICFW_REQUIRE_LAB(lab);
    HostPort port;

    auto settings = port.Ask(neverSilent.ip);
    ASSERT_TRUE(settings);
    std::strcpy(settings->cardName, "STILL-HERE");
    auto datagram = SettingsWriteDatagram(*settings);
    ASSERT_TRUE(port.Send(neverSilent.ip, datagram.data(), datagram.size()));
    // The card sets its address again at once (flush, then add), and a
    // query that lands in between is lost: ask again until it answers, well
    // within the 1.5 s a restarting card stays silent.
    const auto immediately = port.AskUntilAnswer(neverSilent.ip, 1000, 100);
    ASSERT_TRUE(immediately) << "no quiet restart";
    EXPECT_STREQ("STILL-HERE", immediately->cardName);

    // The second card's write starts a 1000 ms restart that it does not come back from on its own.
    settings = port.Ask(neverReturns.ip);
    ASSERT_TRUE(settings);
    std::strcpy(settings->cardName, "BACK-AGAIN");
    datagram = SettingsWriteDatagram(*settings);
    ASSERT_TRUE(port.Send(neverReturns.ip, datagram.data(), datagram.size()));
    // Polls for 2500 ms, well past the 1000 ms restart.
    EXPECT_FALSE(port.AskUntilAnswer(neverReturns.ip, 2500)) << "stays silent past its restart time";
    ASSERT_TRUE(lab.PowerCycle(1));
    const auto back = port.AskUntilAnswer(neverReturns.ip, 10'000);
    ASSERT_TRUE(back);
    // The written name survives the power cycle.
    EXPECT_STREQ("BACK-AGAIN", back->cardName);
}

TEST(CardSimLab, FtpServerFaults)
{
    LabCard closes = LabCard::Numbered(0);
    // One FTP server hangs up right after its greeting; the other accepts the connection and never
    // sends anything.
    closes.extra["ftp_close_after_greeting"] = "1";
    LabCard silent = LabCard::Numbered(1);
    silent.extra["ftp_silent"] = "1";
    Lab lab({closes, silent});
    NICFW_REQUIRE_LAB(lab);
    char buffer[100];

    UniqueFd first = ConnectFtp(closes.ip, 2000);
    ASSERT_TRUE(first);
    ASSERT_GT(recv(first.Get(), buffer, sizeof buffer, 0), 3) << "the greeting";
    // recv returning 0 after the greeting means the server closed the connection in an orderly
    // way.
    EXPECT_EQ(0, recv(first.Get(), buffer, sizeof buffer, 0)) << "then the server closes";

    UniqueFd second = ConnectFtp(silent.ip, 700);
    ASSERT_TRUE(second);
    // Receives on this socket must end with an error rather than data, as the silent server sends
    // nothing.
    EXPECT_LT(recv(second.Get(), buffer, sizeof buffer, 0), 0) << "no greeting";
    // MSG_NOSIGNAL makes a write to a closed socket fail with an error instead of raising SIGPIPE;
    // the command still reaches the server, whose log shows it.
    ASSERT_EQ(13, send(second.Get(), "USER (none)\r\n", 13, MSG_NOSIGNAL));
    EXPECT_LT(recv(second.Get(), buffer, sizeof buffer, 0), 0) << "no reply";
    EXPECT_TRUE(lab.WaitForEvent(1, "ftp_command", 2s, [](const auto& e) { return e["line"] == "USER (none)\r\n"; }));
}

TEST(CardSimLab, AnotherCardAnswersAtTheTemporaryAddress)
{
    LabCard card;
    // The card answers at the temporary address with a different MAC, as if another card held it,
    // while its own address keeps its real MAC.
    card.extra["other_card_mac"] = "02:00:00:99:99:99";
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    // The route points at this card's MAC, yet the reply from the temporary address carries the
    // other MAC.
    ASSERT_TRUE(RouteTemporaryAddressTo(lab, card.mac));
    HostPort port;
    const auto other = port.Ask("11.22.33.44");
    ASSERT_TRUE(other);
    EXPECT_EQ(0, std::memcmp(other->ipAddress, kTemporary, 4));
    EXPECT_EQ("02:00:00:99:99:99", MacColons(other->macAddress));
    const auto own = port.Ask(card.ip);
    ASSERT_TRUE(own);
    EXPECT_EQ(card.mac, MacColons(own->macAddress));
}

TEST(CardSimLab, IgnoresMalformedDatagramsAndSurvivesAFlood)
{
    LabCard card;
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    HostPort port;
    // Each of these must be ignored, get no answer and be logged as exactly one ignored event.
    const std::vector<std::vector<std::uint8_t>> malformed = {
        {},
        {0x21},
        {'H', 'B', 'M', 0x01, 0x00},
        {0x21, 0x03, 'h', 'b', 'm', 0x01, 0x00},
        {0x21, 0x03, 'H', 'B', 'M', 0x03, 0x00},
        {0x21, 0x04, 'H', 'B', 'M', 0x02, 0x01, 0x04, 1, 2, 3, 4},
        std::vector<std::uint8_t>(3000, 0x21),
    };
    for (const auto& datagram : malformed)
        ASSERT_TRUE(port.Send(card.ip, datagram.data(), datagram.size()));
    EXPECT_TRUE(port.Collect(300).empty()) << "no answer to anything malformed";
    EXPECT_EQ(malformed.size(), lab.Events(0, "ignored").size());

    // The fixed seed makes the flood the same on every run: 20000 datagrams, each below 600 bytes
    // long with random contents.
    std::mt19937 random(1234);
    std::vector<std::uint8_t> noise(600);
    for (int i = 0; i < 20'000; ++i) {
        const std::size_t length = random() % noise.size();
        for (std::size_t k = 0; k < length; ++k)
            noise[k] = static_cast<std::uint8_t>(random());
        if (length >= 6 && noise[0] == 0x21 && noise[1] == 0x03)
            noise[1] = 0;   // never a settings write by chance
        port.Send(card.ip, noise.data(), length);
    }
    // After the flood the card still answers within 5 s, with its settings unchanged and no
    // stopped event.
    const auto answer = port.AskUntilAnswer(card.ip, 5000);
    ASSERT_TRUE(answer);
    EXPECT_STREQ("PRINTER1", answer->cardName);
    EXPECT_TRUE(lab.Events(0, "settings_written").empty());
    EXPECT_TRUE(lab.Events(0, "stopped").empty());
}

TEST(CardSimLab, FortyCardsAnswerOneBroadcast)
{
    std::vector<LabCard> cards;
    // Forty numbered cards, each with its own MAC, must all answer one broadcast.
    for (int i = 0; i < 40; ++i)
        cards.push_back(LabCard::Numbered(i));
    const auto started = Clock::now();
    Lab lab(cards);
    NICFW_REQUIRE_LAB(lab);
    EXPECT_LT(Clock::now() - started, 20s) << "the lab for discovery tests comes up quickly";
    HostPort port;
    ASSERT_TRUE(port.Query("255.255.255.255"));
    std::set<std::string> macs;
    // Replies are decoded without an IsReply check; only the count of distinct MACs matters.
    for (const ReceivedDatagram& d : port.Collect(1500)) {
        CardParameters r;
        ClearCardParameters(r);
        DecodeCardReply(r, d.bytes.data() + 3, static_cast<int>(d.bytes.size()) - 3);
        macs.insert(MacColons(r.macAddress));
    }
    EXPECT_EQ(40u, macs.size());
}

} // namespace
} // namespace nicfw::test
