/*
 * Tests PrepareCardRoute and PinTemporaryAddress against the fakes. Each test scripts how commands
 * and the address query behave, then checks the command lines started, their order in the shared
 * journal, the result and the ping bookkeeping. The fixture keeps one card entry and the pingDone
 * and lastPingTime variables that PrepareCardRoute updates, so loops clear state between cases. At
 * gives an entry's position in the journal so that orderings can be compared.
 */
#include "HostNetFakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nicfw::test {
namespace {

// The card's lines use br-test, which FixedInterfaces returns for the host, and write the MAC with
// colons rather than the entry's dashes.
const std::string kCardRoute = "ip route replace 10.77.0.5/32 dev br-test src 10.77.0.1";
const std::string kPing = "ping -c 1 -W 2 10.77.0.5";
const std::string kCardArp = "ip neigh replace 10.77.0.5 lladdr 00:00:4c:01:02:03 dev br-test nud permanent";
const std::string kTemporaryRoute = "ip route replace 11.22.33.44/32 dev br-test src 10.77.0.1";
const std::string kTemporaryArp = "ip neigh replace 11.22.33.44 lladdr 00:00:4c:01:02:03 dev br-test nud permanent";

struct PrepareCardRouteTest : ::testing::Test, HostNetFixture {
    CardEntry card = MakeEntry(kCardIp, kCardMac);
    std::int32_t pingDone = 0;
    std::int32_t lastPingTime = 0;

    int Prepare(const CardEntry* entry) { return PrepareCardRoute(net, entry, kHost, pingDone, lastPingTime); }
    int Prepare() { return Prepare(&card); }
    std::ptrdiff_t At(const std::string& entry) const
    {
        // A missing entry gives the journal's size, which is after every present entry.
        return std::find(journal.begin(), journal.end(), entry) - journal.begin();
    }
};

TEST_F(PrepareCardRouteTest, ACardElsewhereGetsItsEntriesAndThoseOfTheTemporaryAddressInOrder)
{
    // The temporary route is still running when its ARP entry is started.
    runner.behaviour = [](const CommandLine& argv) {
        return FakeCommand{true, argv[3] == "11.22.33.44/32" ? 3 : 0, 0, ""};
    };
    EXPECT_EQ(Prepare(), 1);
    EXPECT_EQ(runner.Lines(), (std::vector<std::string>{kCardRoute, kPing, kCardArp, kTemporaryRoute, kTemporaryArp}));

    // Not waited for before the ARP entry, but ended before the query.
    EXPECT_LT(At("start " + kTemporaryArp), At("end " + kTemporaryRoute + " =0"));
    EXPECT_LT(At("end " + kTemporaryRoute + " =0"), At("query 11.22.33.44 mode 1 00-00-4c-01-02-03"));
    EXPECT_EQ(journal.back(), "query 11.22.33.44 mode 1 00-00-4c-01-02-03");
    // Zero means every child, not just the temporary route, had ended when the query ran.
    EXPECT_EQ(queries.unfinishedAtQuery, 0);
    EXPECT_EQ(runner.unfinished, 0);
}

TEST_F(PrepareCardRouteTest, PinningTheTemporaryAddressIsTheFirstPinAgain)
{
    struct Case {
        const char* title;
        int exitCode;
        const char* mac;
        std::vector<std::string> lines;
        int result;
    };
    // A failing ip exit gives 0 after the one ARP line, while a MAC text one group short is
    // refused before any command starts.
    const Case cases[] = {
        {"set", 0, kCardMac, {kTemporaryArp}, 1},
        {"ip fails", 2, kCardMac, {kTemporaryArp}, 0},
        {"not a MAC address text", 0, "00-00-4c-01-02", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        runner.started.clear();
        runner.behaviour = [&](const CommandLine&) { return FakeCommand{true, 0, c.exitCode, ""}; };
        EXPECT_EQ(PinTemporaryAddress(net, kHost, c.mac), c.result);
        EXPECT_EQ(runner.Lines(), c.lines);
    }
}

TEST_F(PrepareCardRouteTest, TheTemporaryAddressQueryDecides)
{
    struct Case {
        int answer;
        int result;
    };
    // The query's answer passes straight through as the result: 0, 1 and 2 alike.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.answer);
        runner.started.clear();
        queries.cardAtAddress = c.answer;
        EXPECT_EQ(Prepare(), c.result);
        // Whatever the answer, nothing is removed again.
        EXPECT_EQ(runner.Lines().back(), kTemporaryArp);
    }
}

TEST_F(PrepareCardRouteTest, ACardAtTheTemporaryAddressGetsOneRouteAndOneArpEntry)
{
    card = MakeEntry("11.22.33.44", kCardMac);
    for (const int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        runner.started.clear();
        journal.clear();
        pingDone = 0;
        queries.cardAtAddress = answer;
        EXPECT_EQ(Prepare(), answer);
        EXPECT_EQ(runner.Lines(), (std::vector<std::string>{"ip route replace 11.22.33.44/32 dev br-test src 10.77.0.1",
                                                            "ping -c 1 -W 2 11.22.33.44", kTemporaryArp}));
        EXPECT_EQ(journal.back(), "query 11.22.33.44 mode 0 00-00-4c-01-02-03");
    }
}

TEST_F(PrepareCardRouteTest, PingsAtMostOnceIn120Seconds)
{
    struct Case {
        int secondsSinceLastPing;
        bool pings;
    };
    // At 120 seconds since the last ping it is still skipped; at 121 it runs.
    for (const Case c : {Case{119, false}, Case{120, false}, Case{121, true}, Case{5000, true}}) {
        SCOPED_TRACE(c.secondsSinceLastPing);
        runner.started.clear();
        pingDone = 1;
        // The clock is read after the card's route, one pause from now.
        lastPingTime = static_cast<std::int32_t>(clock.Seconds() + 1 - c.secondsSinceLastPing);
        const std::int32_t before = lastPingTime;
        EXPECT_EQ(Prepare(), 1);
        const auto lines = runner.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kPing), c.pings ? 1 : 0);
        EXPECT_EQ(pingDone, 1);
        if (!c.pings) {
            EXPECT_EQ(lastPingTime, before);
        }
    }
}

TEST_F(PrepareCardRouteTest, TheFirstPreparationPingsAndNotesWhenThePingEnded)
{
    // An unreachable card: the ping fails, and its exit code is not read.
    runner.behaviour = [](const CommandLine& argv) {
        // Only the ping fails, with exit 1 after two Running polls; every other command ends at
        // once with 0.
        return argv[0] == "ping" ? FakeCommand{true, 2, 1, ""} : FakeCommand{};
    };
    const std::int64_t start = clock.Seconds();
    lastPingTime = static_cast<std::int32_t>(start); // only pingDone says whether one ran
    EXPECT_EQ(Prepare(), 1);
    EXPECT_EQ(pingDone, 1);
    // The route took one pause, the ping three: the time is read after the ping.
    EXPECT_EQ(lastPingTime, start + 4);
}

TEST_F(PrepareCardRouteTest, NoSelectionRunsNothing)
{
    // A null entry returns 0 before any command or query reaches the journal.
    EXPECT_EQ(Prepare(nullptr), 0);
    EXPECT_TRUE(journal.empty());
}

TEST_F(PrepareCardRouteTest, AFailingRouteOrNeighbourCommandEndsItBeforeAnyDatagram)
{
    struct Case {
        std::string failing;
        FakeCommand behaviour;
        std::vector<std::string> started;
    };
    // Starts, then exits with 2 and an error text, so the log can be checked for both the failing
    // line and that text.
    const FakeCommand denied{true, 0, 2, "RTNETLINK answers: Operation not permitted"};
    // A failing temporary route still lets the temporary ARP entry start, because it is not waited
    // for first; one that cannot start stops before that entry. When the card route fails, the
    // ping never runs.
    const Case cases[] = {
        {kCardRoute, denied, {kCardRoute}},
        {kCardArp, denied, {kCardRoute, kPing, kCardArp}},
        {kTemporaryRoute, denied, {kCardRoute, kPing, kCardArp, kTemporaryRoute, kTemporaryArp}},
        {kTemporaryRoute, kNotStarting, {kCardRoute, kPing, kCardArp}},
        {kTemporaryArp, denied, {kCardRoute, kPing, kCardArp, kTemporaryRoute, kTemporaryArp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        journal.clear();
        runner.started.clear();
        pingDone = 0;
        runner.behaviour = [&c](const CommandLine& argv) {
            return JoinCommandLine(argv) == c.failing ? c.behaviour : FakeCommand{};
        };
        testing::internal::CaptureStderr();
        EXPECT_EQ(Prepare(), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(runner.Lines(), c.started);
        // No entry begins with "query", so each failure ends PrepareCardRoute before the address
        // query.
        EXPECT_TRUE(std::none_of(journal.begin(), journal.end(),
                                 [](const std::string& entry) { return entry.rfind("query", 0) == 0; }));
        EXPECT_NE(log.find(c.failing), std::string::npos) << log;
        // A command that never started has no error output, so only its line is looked for.
        if (c.behaviour.starts) {
            EXPECT_NE(log.find("RTNETLINK answers: Operation not permitted"), std::string::npos) << log;
        }
    }
}

TEST_F(PrepareCardRouteTest, APingThatFailsOrCannotStartDoesNotStopIt)
{
    runner.behaviour = [](const CommandLine& argv) {
        // The ping never starts, yet the result is still 1 and pingDone is set.
        return argv[0] == "ping" ? kNotStarting : FakeCommand{};
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(Prepare(), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pingDone, 1);
}

TEST_F(PrepareCardRouteTest, UnusableAddressesRunNothing)
{
    struct Case {
        const char* cardIp;
        const char* cardMac;
        const char* host;
    };
    // Each case spoils one input: a host that no interface holds, a host that is not an address,
    // and a card IP or MAC with extra text after the valid part.
    const Case cases[] = {
        {kCardIp, kCardMac, "10.9.9.9"}, // no interface holds it
        {kCardIp, kCardMac, "not-an-address"},
        {"10.77.0.5 dev lo", kCardMac, kHost},
        {kCardIp, "00-00-4c-01-02-03;x", kHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cardIp) + " " + c.cardMac + " " + c.host);
        card = MakeEntry(c.cardIp, c.cardMac);
        testing::internal::CaptureStderr();
        EXPECT_EQ(PrepareCardRoute(net, &card, c.host, pingDone, lastPingTime), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(journal.empty());
    }
}

} // namespace
} // namespace nicfw::test
