// Another host on the LAN (a simulated card with an intruder's fault
// switches) tries each trick that a card reply allows; the tool must ignore
// it and keep working with the real card.
#include "LabClient.h"

#include "hostjournal/HostJournal.h"
#include "hostjournal/HostRights.h"
#include "hostnet/CardRoutes.h"
#include "hostnet/HostCommands.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/HostAddress.h"
#include "platform/UniqueFd.h"
#include "protocol/CardSettings.h"
#include "protocol/Datagram.h"
#include "protocol/Discovery.h"
#include "protocol/ResetNic.h"
#include "support/Lab.h"
#include "support/RecordingDialogHost.h"
#include "workflow/DownloadOperations.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace nicfw::test {
namespace {

using namespace std::chrono_literals;

struct RealTime {
    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};
};

std::string Hyphens(std::string mac)
{
    for (char& c : mac) {
        if (c == ':')
            c = '-';
    }
    return mac;
}

FirmwareDescription ListingHw100()
{
    FirmwareDescription description{};
    description.hardwareTypeCount = 1;
    std::strcpy(description.hardwareTypes[0], "HW-100");
    return description;
}

// Another host: its own address and MAC, the same hardware type as the card.
LabCard Intruder(const std::string& ip, std::map<std::string, std::string> faults = {})
{
    LabCard intruder;
    intruder.name = "EVIL-NAME";
    intruder.ip = ip;
    intruder.mac = "02:00:00:66:66:66";
    intruder.extra = std::move(faults);
    return intruder;
}

// Sends its replies unasked to the lab's host, claiming `ip`, every 20 ms.
LabCard Sprayer(const std::string& claimed)
{
    return Intruder("10.77.1.30", {{"claim_ip", claimed}, {"spray_to", "10.77.0.1"}, {"spray_every_ms", "20"}});
}

std::vector<std::string> Names(const CardTable& table, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(table[i].name);
    return names;
}

TEST(IntruderLab, DiscoveryListsOnlyPlausibleCards)
{
    struct Case {
        const char* title;
        LabCard intruder;
        std::vector<std::string> names;
        std::vector<std::string> conflicts;
    };
    const LabCard card;   // PRINTER1 at 10.77.1.20
    const Case cases[] = {
        {"answers from another address than it gives", Intruder("10.77.1.30", {{"claim_ip", "10.77.1.66"}}),
         {"PRINTER1"}, {}},
        {"claims the real card's address", Intruder("10.77.1.30", {{"claim_ip", card.ip}}), {"PRINTER1"}, {}},
        {"claims this host's address", Intruder("10.77.1.30", {{"claim_ip", "10.77.0.1"}}), {"PRINTER1"}, {}},
        {"sits at the gateway of the host's default route", Intruder("10.77.255.254"), {"PRINTER1"}, {}},
        {"holds the real card's address too", Intruder(card.ip), {}, {card.ip}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Lab lab({card, c.intruder});
        NICFW_REQUIRE_LAB(lab);
        RealTime time;
        auto store = std::make_unique<ReplyStore>();
        CardTable table{};
        DiscoveryNotes notes;
        const int count = DiscoverCards(time.services, ListingHw100(), *store, table, nullptr, &notes);
        EXPECT_EQ(Names(table, count), c.names);
        EXPECT_EQ(notes.conflictingAddresses, c.conflicts);
        // Both were asked: the intruder did answer.
        EXPECT_EQ(lab.Events(1, "query").size(), 1u);
    }
}

TEST(IntruderLab, DiscoveryIgnoresRepliesFromThisHostItself)
{
    const LabCard card;
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    RealTime time;
    auto store = std::make_unique<ReplyStore>();
    CardTable table{};
    // Starts at a second's beginning, so the forged datagrams come within the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 - time.clock.WallMs() % 1000 + 5));
    // A local user's program answers the broadcast from loopback and from
    // the host's own address, each giving the address it sends from.
    std::thread forger([] {
        std::this_thread::sleep_for(300ms);
        for (const char* from : {"127.0.0.1", "10.77.0.1"}) {
            UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            std::uint8_t ip[4];
            inet_pton(AF_INET, from, ip);
            std::vector<std::uint8_t> reply{'h', 'b', 'm', 0x00, 6, 0x02, 0, 0, 0, 0, ip[0], 0x01, 4,
                                            ip[0], ip[1], ip[2], ip[3]};
            for (const auto& [tag, text] : {std::pair{0x07, "LOCAL-ROW"}, {0x16, "HW-100"}, {0xFB, "1.02"}}) {
                reply.push_back(static_cast<std::uint8_t>(tag));
                reply.push_back(static_cast<std::uint8_t>(std::strlen(text) + 1));
                reply.insert(reply.end(), text, text + std::strlen(text) + 1);
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kLocalPort);
            to.sin_addr = local.sin_addr;
            if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
                sendto(fd.Get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    });
    const int count = DiscoverCards(time.services, ListingHw100(), *store, table);
    forger.join();
    EXPECT_EQ(Names(table, count), std::vector<std::string>{"PRINTER1"});
}

TEST(IntruderLab, SettingsReadAndResetTakeOnlyTheQueriedCardsAnswers)
{
    const LabCard card;
    Lab lab({card, Sprayer("10.77.66.66")});
    NICFW_REQUIRE_LAB(lab);
    ASSERT_TRUE(lab.WaitForEvent(1, "ready", 2s));
    RealTime time;

    CardParameters saved;
    ClearCardParameters(saved);
    ASSERT_EQ(ReadCardSettings(time.services, card.ip.c_str(), saved), 1);
    EXPECT_STREQ(saved.cardName, "PRINTER1");
    EXPECT_EQ(IpText(saved.ipAddress), card.ip);
    EXPECT_EQ(MacColons(saved.macAddress), card.mac);

    // The intruder's datagrams keep coming; the card's silence is still seen.
    EXPECT_EQ(ResetNic(time.services, card.ip.c_str(), saved), 1);
    const auto written = lab.Events(0, "settings_written");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["settings"]["name"], "PRINTER1");
    EXPECT_EQ(written[0]["settings"]["ip"], card.ip);
}

// The card after its download: factory settings at 11.22.33.44.
LabCard RestartedCard()
{
    LabCard card;
    card.name = "NICFW-CARD";
    card.ip = "11.22.33.44";
    card.mask = "255.0.0.0";
    return card;
}

std::string NeighbourOfTemporaryAddress()
{
    std::string out;
    RunProgram({"/usr/sbin/ip", "neigh", "show", "11.22.33.44"}, &out);
    if (out.empty())
        RunProgram({"/sbin/ip", "neigh", "show", "11.22.33.44"}, &out);
    return out;
}

TEST(IntruderLab, TheTemporaryAddressStaysPinnedToTheCard)
{
    const LabCard card = RestartedCard();
    Lab lab({card, Sprayer("11.22.33.44")});
    NICFW_REQUIRE_LAB(lab);
    RealTime time;
    RecordingDialogHost dialogs;
    // Through the journal, as a download makes its changes.
    PosixProcessRunner processes;
    HostChangeRunner changes(processes);
    changes.UseHelper(FindNetadmin());
    SystemInterfaceLookup interfaces;
    NetworkCardQueries queries(time.services);
    HostNet net{time.services, dialogs, changes, interfaces, queries};
    const std::string host = lab.HostAddress();
    const std::string neighbourBefore = NeighbourOfTemporaryAddress();

    // The restarted card is found through the route and neighbour entry,
    // whatever the intruder claims meanwhile.
    CardTable table{};
    std::strcpy(table[0].ipText, card.ip.c_str());
    std::strcpy(table[0].macText, Hyphens(card.mac).c_str());
    std::int32_t pingDone = 1, lastPingTime = static_cast<std::int32_t>(time.clock.Seconds());
    ASSERT_EQ(PrepareCardRoute(net, &table[0], host.c_str(), pingDone, lastPingTime), 1);
    CardParameters saved;
    ClearCardParameters(saved);
    const auto mac = ParseMacText(Hyphens(card.mac).c_str());
    ASSERT_TRUE(mac);
    std::memcpy(saved.macAddress, mac->data(), 6);
    CardParameters record;
    ClearCardParameters(record);
    EXPECT_EQ(ProbeRestartedCard(net, host.c_str(), saved, record), 1);
    EXPECT_NE(NeighbourOfTemporaryAddress().find(card.mac + " PERMANENT"), std::string::npos)
        << NeighbourOfTemporaryAddress();

    // The pin before the settings go out keeps the run's own entry as it is.
    EXPECT_EQ(PinTemporaryAddress(net, host.c_str(), Hyphens(card.mac).c_str()), 1);
    EXPECT_NE(NeighbourOfTemporaryAddress().find(card.mac + " PERMANENT"), std::string::npos)
        << NeighbourOfTemporaryAddress();
    EXPECT_EQ(QueryCardAtAddress(time.services, 0, Hyphens(card.mac).c_str()), 1);
    std::strcpy(saved.cardName, "RESTORED");
    EXPECT_EQ(WriteCardSettings(time.services, saved), 1);
    EXPECT_TRUE(lab.WaitForEvent(0, "settings_written", 2s));
    EXPECT_TRUE(lab.Events(1, "settings_written").empty());

    // An entry that someone else put in its place is never overwritten: the
    // pin fails and names it, so the settings would not go out.
    ASSERT_TRUE(Ip({"neigh", "replace", "11.22.33.44", "lladdr", "02:00:00:66:66:66", "dev", lab.Bridge(), "nud",
                    "permanent"}));
    EXPECT_EQ(PinTemporaryAddress(net, host.c_str(), Hyphens(card.mac).c_str()), 0);
    EXPECT_NE(changes.Refusal().find("02:00:00:66:66:66"), std::string::npos) << changes.Refusal();
    EXPECT_NE(NeighbourOfTemporaryAddress().find("02:00:00:66:66:66 PERMANENT"), std::string::npos)
        << NeighbourOfTemporaryAddress();
    ASSERT_TRUE(Ip({"neigh", "replace", "11.22.33.44", "lladdr", card.mac, "dev", lab.Bridge(), "nud", "permanent"}));

    // The pin is one of the run's changes: the end of the run takes it away.
    EXPECT_TRUE(changes.Undo());
    EXPECT_EQ(NeighbourOfTemporaryAddress(), neighbourBefore);
}

} // namespace
} // namespace nicfw::test
