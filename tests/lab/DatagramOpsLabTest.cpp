// The tool's own datagram operations against simulated cards on the
// virtual LAN, in real time.
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "protocol/CardSettings.h"
#include "protocol/Discovery.h"
#include "protocol/ResetNic.h"
#include "support/Lab.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace nicfw::test {
namespace {

// RealTime puts the real system clock and a headless pump into the Services that the protocol
// calls take, so these tests wait in wall-clock time against live simulated cards.
struct RealTime {
    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};

    // The one-second waits end at the next whole second: start just after a
    // boundary so that the cards have nearly a second to answer.
    void StartOfASecond()
    {
        // Example: at 12.030 s intoSecond is 30, so there is no sleep; at 12.400 s it is 400, so
        // the sleep is 605 ms and ends at 13.005 s.
        const std::int64_t intoSecond = clock.WallMs() % 1000;
        if (intoSecond > 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 - intoSecond + 5));
    }
};

// Turns a colon-separated MAC into the hyphen form that the card table holds and that MacMatches
// is given, e.g. "aa:bb:cc:dd:ee:ff" becomes "aa-bb-cc-dd-ee-ff".
std::string Hyphens(std::string mac)
{
    for (char& c : mac) {
        if (c == ':')
            c = '-';
    }
    return mac;
}

// The description lists HW-200 and HW-100, and the third card is given HW-300, so only the first
// two cards may appear in the table; the second also differs by its hardwareTypeAsFA switch and
// version.
TEST(DatagramOpsLab, DiscoveryListsTheCardsOfListedTypesOnly)
{
    LabCard first = LabCard::Numbered(1);
    LabCard second = LabCard::Numbered(2);
    second.hardwareTypeAsFA = true;
    second.version = "1.01";
    LabCard unlisted = LabCard::Numbered(3);
    unlisted.hardwareType = "HW-300";
    Lab lab({first, second, unlisted});
    NICFW_REQUIRE_LAB(lab);

    FirmwareDescription description{};
    description.hardwareTypeCount = 2;
    std::strcpy(description.hardwareTypes[0], "HW-200");
    std::strcpy(description.hardwareTypes[1], "HW-100");
    auto store = std::make_unique<ReplyStore>();
    CardTable table{};
    RealTime time;
    time.StartOfASecond();
    // Counting descriptors before and after the call checks that DiscoverCards closes every socket
    // it opens.
    const int fds = CountOpenFds();
    const int count = DiscoverCards(time.services, description, *store, table);
    EXPECT_EQ(CountOpenFds(), fds);
    ASSERT_EQ(count, 2);

    // Rows come in order of arrival, which the LAN decides.
    std::set<std::string> rows;
    for (int i = 0; i < count; ++i)
        rows.insert(std::string(table[i].ipText) + " " + table[i].name + " " + table[i].firmwareVersion + " "
                    + table[i].macText);
    const std::set<std::string> expected{
        first.ip + " " + first.name + " " + first.version + " " + Hyphens(first.mac),
        second.ip + " " + second.name + " " + second.version + " " + Hyphens(second.mac),
    };
    EXPECT_EQ(rows, expected);
    // All three cards, the unlisted one too, get exactly one query, sent to the broadcast address,
    // so the type filtering happens on the replies and not on who is asked.
    for (int card = 0; card < 3; ++card) {
        const auto queries = lab.Events(card, "query");
        ASSERT_EQ(queries.size(), 1u) << "card " << card;
        EXPECT_EQ(queries[0].at("to"), "255.255.255.255");
    }
}

TEST(DatagramOpsLab, ResetNicSeesTheCardRestart)
{
    LabCard card;
    // The card stays silent for 1.5 s after it restarts, so ResetNic has to wait through
    // unanswered windows before it sees the card again.
    card.restartSilenceMs = 1500;
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    RealTime time;

    CardParameters saved;
    ClearCardParameters(saved);
    time.StartOfASecond();
    // The settings read first give ResetNic the saved record that it writes back to the card.
    ASSERT_EQ(ReadCardSettings(time.services, card.ip.c_str(), saved), 1);
    ASSERT_EQ(MacMatches(Hyphens(card.mac).c_str(), saved), 1);

    const int fds = CountOpenFds();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ResetNic(time.services, card.ip.c_str(), saved), 1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(CountOpenFds(), fds);
    std::printf("ResetNic against a card silent for %d ms: %lld ms\n", card.restartSilenceMs,
                static_cast<long long>(took.count()));
    // Silent windows until the card is back, then one answered window.
    EXPECT_GE(took.count(), 2'000);
    // The time is checked as a range because each wait ends at a whole second of the wall clock,
    // not after a fixed length.
    EXPECT_LE(took.count(), 5'000);

    const auto written = lab.Events(0, "settings_written");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["settings"]["ip"], card.ip);
    EXPECT_EQ(written[0]["settings"]["name"], card.name);
    // A zero timeout means the restart must already be in the card's events, and it must be one
    // caused by the settings write.
    EXPECT_TRUE(lab.WaitForEvent(0, "restart", std::chrono::milliseconds(0),
                                 [](const auto& e) { return e["reason"] == "settings_write"; }));
}

} // namespace
} // namespace nicfw::test
