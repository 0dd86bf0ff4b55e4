/*
 * Tests ProbeRestartedCard and WaitForRestartedCard against the HostNetFixture fakes: a virtual
 * clock, a recording process runner, scripted dialogs and a query hook that stands in for the
 * card. The fixture's saved parameters carry the card's MAC at 10.77.0.5. Each test uses the
 * restarted hook to decide which reply, if any, each query gets. The tests then compare elapsed
 * time, the dialog numbers shown, the query count and the neighbour removal lines the runner
 * recorded.
 */
#include "HostNetFakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nicfw::test {
namespace {

using Event = RecordingDialogHost::Event;
// A MAC that differs from kCardMacBytes, so a reply carrying it comes from some other card.
constexpr std::uint8_t kOtherMac[6] = {0x00, 0x00, 0x4c, 0x09, 0x09, 0x09};
// The exact command line the search runs to drop the host's neighbour entry for the temporary
// address; Removals counts only lines equal to it.
const std::string kArpRemoval = "ip neigh del 11.22.33.44 dev br-test";

struct RestartSearchTest : ::testing::Test, HostNetFixture {
    // The card's parameters from before the restart; a reply counts as the card only if its MAC
    // matches these.
    CardParameters saved{};
    // Receives the reply that the search accepts.
    CardParameters record{};

    RestartSearchTest() { FillReply(saved, {10, 77, 0, 5}, kCardMacBytes); }

    // The card answers from the `n`th query on (1-based); before that nothing does.
    void CardAnswersFrom(int n, std::array<std::uint8_t, 4> ip = {11, 22, 33, 44})
    {
        // The hook sees restartedQueries already counting the current query, so with n = 3 the
        // first two queries get no reply (0) and the third is answered.
        queries.restarted = [this, n, ip](CardParameters& r) {
            if (queries.restartedQueries < n)
                return 0;
            FillReply(r, ip, kCardMacBytes);
            return 1;
        };
    }
    void AnotherCardAnswers(std::array<std::uint8_t, 4> ip)
    {
        // Every query from now on gets a reply with this address but kOtherMac, so the saved card
        // is never found.
        queries.restarted = [ip](CardParameters& r) {
            FillReply(r, ip, kOtherMac);
            return 1;
        };
    }
    long Removals() const
    {
        const auto lines = runner.Lines();
        return std::count(lines.begin(), lines.end(), kArpRemoval);
    }
    // Both helpers call the search functions under test with the fixture's services and leave any
    // accepted reply in record.
    int Probe() { return ProbeRestartedCard(net, kHost, saved, record); }
    int Wait() { return WaitForRestartedCard(net, kHost, saved, "11.22.33.44", record); }
};

TEST_F(RestartSearchTest, ProbeFindsTheCardWithTheSavedMacAddress)
{
    CardAnswersFrom(3);
    // Passes start at 0, 4 and 8 s; the third query ends one second later, at 9 s, and the search
    // returns at once without a further pause.
    const auto start = clock.Seconds();
    EXPECT_EQ(Probe(), 1);
    EXPECT_EQ(queries.restartedQueries, 3);
    EXPECT_EQ(queries.restartedAddresses.front(), "11.22.33.44");
    // Each pass: a query of one second, then a pause of three.
    EXPECT_EQ(clock.Seconds() - start, 4 + 4 + 1);
    // Finding the right card runs no host command at all.
    EXPECT_TRUE(runner.started.empty());
}

TEST_F(RestartSearchTest, ProbeGivesUpAtTheFirstPassAfter30Seconds)
{
    // Nothing answers, so the passes at 0 to 28 s each take 4 s and the check after the eighth
    // pause falls at 32 s, the first one past 30.
    const auto start = clock.Seconds();
    EXPECT_EQ(Probe(), 0);
    EXPECT_EQ(queries.restartedQueries, 8); // passes at 0, 4, ... 28
    EXPECT_EQ(clock.Seconds() - start, 32);
}

TEST_F(RestartSearchTest, ProbeTakesAReplyWithoutAnAddressForNone)
{
    CardAnswersFrom(1, {0, 0, 0, 0});
    EXPECT_EQ(Probe(), 0);
    EXPECT_EQ(Removals(), 0);
}

TEST_F(RestartSearchTest, ProbeRemovesTheTemporaryArpEntryForAnyOtherCard)
{
    // One round uses the temporary address and one uses an address on the host's subnet: in the
    // probe, each reply from another card costs one removal line, whatever its address.
    for (const auto ip : {std::array<std::uint8_t, 4>{11, 22, 33, 44}, std::array<std::uint8_t, 4>{10, 77, 0, 9}}) {
        // Starts each round with no recorded commands, so the count covers only this round's
        // queries.
        runner.started.clear();
        AnotherCardAnswers(ip);
        queries.restartedQueries = 0;
        EXPECT_EQ(Probe(), 0);
        EXPECT_EQ(Removals(), queries.restartedQueries);
        EXPECT_GT(queries.restartedQueries, 1); // the polling went on
    }
}

TEST_F(RestartSearchTest, WaitAsksForThePowerCycleUntilConfirmedAndOnlyThenQueries)
{
    // The question is answered 2, 2 and then 1, so 144 and 147 appear three times before the wait
    // window 143 opens.
    dialogs.Answer(DialogId::PowerCycleQuestion, {2, 2, 1});
    int queriesDuringQuestions = 0;
    // Adds up the query count at each showing of the question; the sum stays 0 only if no query
    // has run before the last answer.
    dialogs.OnShow(DialogId::PowerCycleQuestion, [&] { queriesDuringQuestions += queries.restartedQueries; });
    CardAnswersFrom(1);
    dialogs.SetMainWindowEnabled(false); // to see that it is enabled again
    EXPECT_EQ(Wait(), 1);
    EXPECT_EQ(dialogs.Shown(), (std::vector<int>{144, 147, 144, 147, 144, 147, 143}));
    EXPECT_EQ(queriesDuringQuestions, 0);
    EXPECT_EQ(queries.restartedQueries, 1);
    EXPECT_TRUE(dialogs.mainWindowEnabled);
}

TEST_F(RestartSearchTest, WaitClosesItsWindowAfterFiveSecondsWithTheMainWindowEnabled)
{
    CardAnswersFrom(1);
    dialogs.SetMainWindowEnabled(false);
    std::int64_t openedAt = 0;
    // Records the wall time when the wait window opens; even though the card answered at its first
    // query, the window stays 5 s and closes only after the main window is enabled again.
    dialogs.OnShow(DialogId::PowerCycleWait, [&] { openedAt = clock.WallMs(); });
    EXPECT_EQ(Wait(), 1);
    const auto& events = dialogs.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, Event::Enable);
    EXPECT_EQ(events.back().kind, Event::Destroy);
    EXPECT_EQ(events.back().number, 143);
    EXPECT_EQ(clock.WallMs() - openedAt, 5'000);
}

TEST_F(RestartSearchTest, WaitGivesUpOnAnythingButOkInDialog144)
{
    // A single non-OK answer ends the wait at the first dialog, before any question or query.
    dialogs.Answer(DialogId::PowerCycleNotice, {2});
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(dialogs.Shown(), (std::vector<int>{144}));
    EXPECT_EQ(queries.restartedQueries, 0);
}

TEST_F(RestartSearchTest, WaitMoreStartsAFreshPeriodUnderANewWindow)
{
    // Answering 1 once starts a second period; the card stays silent until query 10, the second
    // query of that period.
    dialogs.Answer(DialogId::WaitMore, {1});
    CardAnswersFrom(10); // silent for the whole first period of 8 queries
    EXPECT_EQ(Wait(), 1);
    EXPECT_EQ(dialogs.Shown(), (std::vector<int>{144, 147, 143, 148, 143}));
    EXPECT_EQ(queries.restartedQueries, 10);
    // 148 over the first 143, which goes at once before the next opens.
    std::vector<std::pair<int, int>> order;
    for (const Event& e : dialogs.Events()) {
        if (e.kind != Event::Enable && e.kind != Event::Disable)
            order.push_back({e.kind, e.number});
    }
    const std::vector<std::pair<int, int>> expected = {
        {Event::Message, 144}, {Event::Message, 147}, {Event::Open, 143},    {Event::Message, 148},
        {Event::Destroy, 143}, {Event::Open, 143},    {Event::Destroy, 143},
    };
    EXPECT_EQ(order, expected);
    // Each period is announced as at most 30 seconds right after its window opened.
    std::vector<std::size_t> openings;
    // afterEvents counts the events recorded before the wait was announced, so an opening at index
    // i must be followed at once by its announcement, when i + 1 events exist.
    for (std::size_t i = 0; i < dialogs.Events().size(); ++i) {
        if (dialogs.Events()[i].kind == Event::Open)
            openings.push_back(i + 1);
    }
    const auto& waits = dialogs.Waits();
    ASSERT_GE(waits.size(), 2u);
    for (std::size_t period = 0; period < 2; ++period) {
        EXPECT_EQ(waits[period].number, 143);
        EXPECT_EQ(waits[period].seconds, 30);
        EXPECT_EQ(waits[period].length, WaitLength::AtMost);
        EXPECT_EQ(waits[period].afterEvents, openings[period]);
    }
}

TEST_F(RestartSearchTest, CancelInDialog148GivesUpAndDestroysTheWindow)
{
    // Answering 1 and then 2: two silent periods of 8 passes at 4 s each make 16 queries in 64 s
    // before the cancel.
    dialogs.Answer(DialogId::WaitMore, {1, 2});
    const auto start = clock.Seconds();
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(dialogs.Shown(), (std::vector<int>{144, 147, 143, 148, 143, 148}));
    EXPECT_EQ(queries.restartedQueries, 16);
    EXPECT_EQ(clock.Seconds() - start, 64);
    // The window is destroyed as the very last event even when the wait gives up.
    EXPECT_EQ(dialogs.Events().back().kind, Event::Destroy);
}

TEST_F(RestartSearchTest, WaitRemovesTheArpEntryOnlyForAnotherCardAtTheTemporaryAddress)
{
    // Unlike the probe, the wait removes nothing for another card at a subnet address, but removes
    // once per query for another card at 11.22.33.44.
    dialogs.Answer(DialogId::WaitMore, {2});
    AnotherCardAnswers({10, 77, 0, 9});
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(Removals(), 0);

    AnotherCardAnswers({11, 22, 33, 44});
    dialogs.Answer(DialogId::WaitMore, {2});
    queries.restartedQueries = 0;
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(Removals(), queries.restartedQueries);
    EXPECT_GT(queries.restartedQueries, 1);
}

TEST_F(RestartSearchTest, WaitEndsWhenItsWindowCannotBeCreated)
{
    // When the wait window fails to open, the wait returns 0 before any query.
    dialogs.FailOpen(DialogId::PowerCycleWait);
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(queries.restartedQueries, 0);
}

} // namespace
} // namespace nicfw::test
