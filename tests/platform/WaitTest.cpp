/*
 * Tests the wait helpers and ProgressWindow against a fake clock and a fake pump, so virtual time
 * moves only while the code under test waits. WaitPumping counts boundaries of the whole-second
 * wall clock, while WaitPumpingMs counts milliseconds of the tick clock. A timed ProgressWindow
 * makes Close wait until five seconds of the whole-second clock have passed since Open, and it
 * announces the seconds still left to the dialog host. A plain window, and a timed one destroyed
 * while open, goes away without waiting.
 */
#include "platform/ProgressWindow.h"
#include "platform/Wait.h"
#include "support/FakeClock.h"
#include "support/RecordingDialogHost.h"

#include <gtest/gtest.h>

namespace nicfw::test {
namespace {

// The pump is built from the clock and Services from both, so these members must stay in this
// order: members are initialised in the order they are declared.
struct VirtualTime : ::testing::Test {
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
};

TEST_F(VirtualTime, WaitPumpingEndsWhenTheSecondsClockHasAdvancedByN)
{
    // Start 300 ms into a second: a wait of 1 ends at the next boundary.
    clock.Advance(300);
    const auto start = clock.WallMs();
    // The wall clock stands at 300 ms, so the next second boundary is at 1000 ms and the wait
    // lasts 1000 - 300 = 700 ms.
    WaitPumping(services, 1);
    EXPECT_EQ(clock.WallMs() - start, 700);

    // Start on a boundary: a wait of 20 lasts exactly 20 s.
    const auto start20 = clock.WallMs();
    WaitPumping(services, 20);
    EXPECT_EQ(clock.WallMs() - start20, 20'000);
}

TEST_F(VirtualTime, WaitPumpingDispatchesEventsThatComeDue)
{
    int fired = 0;
    // The event is due 2.5 s in, inside the 5-second wait, so the pump must dispatch it exactly
    // once while waiting.
    pump.After(2'500, [&] { ++fired; });
    WaitPumping(services, 5);
    EXPECT_EQ(fired, 1);
}

TEST_F(VirtualTime, WaitPumpingMsUsesTheTick)
{
    const auto start = clock.TickMs();
    WaitPumpingMs(services, 10);
    EXPECT_EQ(clock.TickMs() - start, 10);
    // A wait of zero must not move the tick clock at all.
    WaitPumpingMs(services, 0);
    EXPECT_EQ(clock.TickMs() - start, 10);
}

TEST_F(VirtualTime, TimedProgressWindowStaysUpFiveSecondsOfTheWholeSecondClock)
{
    RecordingDialogHost host;
    // At 999 ms the first whole-second boundary comes 1 ms later, so five boundaries pass after
    // 4001 ms. That is why the bounds are more than 4000 ms and at most 5000 ms.
    clock.Advance(999); // just before a boundary: more than 4 s, at most 5 s
    ProgressWindow window(DialogId::GettingInformation, host, services);
    ASSERT_TRUE(window.Open());
    const auto opened = clock.WallMs();
    window.Close();
    EXPECT_GT(clock.WallMs() - opened, 4'000);
    EXPECT_LE(clock.WallMs() - opened, 5'000);
    EXPECT_FALSE(window.IsOpen());
}

TEST_F(VirtualTime, TimedWindowOpenForFiveSecondsClosesAtOnceAndReopeningRestartsTheFiveSeconds)
{
    RecordingDialogHost host;
    ProgressWindow window(DialogId::RestartWait, host, services);
    ASSERT_TRUE(window.Open());
    // The window has already been up for six seconds, longer than its five, so Close must return
    // without moving the clock.
    clock.Advance(6'000);
    auto before = clock.WallMs();
    window.Close();
    EXPECT_EQ(clock.WallMs(), before);

    // Reopening starts a fresh five seconds, so this Close waits again. The host records one Shown
    // entry for each Open.
    ASSERT_TRUE(window.Open());
    before = clock.WallMs();
    window.Close();
    EXPECT_GE(clock.WallMs() - before, 4'000);
    EXPECT_EQ((std::vector<int>{149, 149}), host.Shown());
}

TEST_F(VirtualTime, TimedCloseAnnouncesWhatIsLeftOfItsFiveSeconds)
{
    struct Case {
        DialogId id;
        std::int64_t openMs; // how long the window was up before Close()
        std::vector<int> announced;
    };
    // An open time of 2500 ms leaves 2.5 s, which is announced as 3. An open time of 4999 ms
    // leaves 1 ms, announced as 1. At exactly 5000 ms nothing is left and nothing is announced. A
    // plain window never announces.
    const Case cases[] = {
        {DialogId::RestartWait, 0, {5}},
        {DialogId::GettingInformation, 2'500, {3}},
        {DialogId::Restoring, 4'999, {1}},
        {DialogId::PowerCycleWait, 5'000, {}},
        {DialogId::DownloadComplete, 0, {}}, // plain: closes at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        RecordingDialogHost host;
        ProgressWindow window(c.id, host, services);
        // This moves forward to the next whole second. If the clock already sits on a boundary, it
        // moves a full 1000 ms, which is still a boundary.
        clock.Advance(1'000 - clock.WallMs() % 1'000); // open on a second boundary
        ASSERT_TRUE(window.Open());
        // Only the window's own Close may announce and wait. The time passed here just sets how
        // much of the five seconds is left.
        clock.Advance(c.openMs);
        window.Close();
        std::vector<int> announced;
        for (const auto& wait : host.Waits()) {
            EXPECT_EQ(wait.number, static_cast<int>(c.id));
            EXPECT_EQ(wait.length, WaitLength::Exactly);
            announced.push_back(wait.seconds);
        }
        EXPECT_EQ(announced, c.announced);
    }
}

TEST_F(VirtualTime, PlainProgressWindowClosesAtOnceAndDestructorDestroysAnOpenWindow)
{
    RecordingDialogHost host;
    {
        ProgressWindow plain(DialogId::DownloadComplete, host, services);
        ASSERT_TRUE(plain.Open());
        const auto before = clock.WallMs();
        plain.Close();
        EXPECT_EQ(clock.WallMs(), before);
        ProgressWindow timed(DialogId::Restoring, host, services);
        ASSERT_TRUE(timed.Open());
    } // timed destroyed while open: no wait
    // The fourth event comes from the timed window's destructor. It destroys the still-open window
    // without the wait that Close would have made.
    ASSERT_EQ(host.Events().size(), 4u);
    EXPECT_EQ(host.Events()[3].kind, RecordingDialogHost::Event::Destroy);
    EXPECT_EQ(host.Events()[3].number, 150);
}

} // namespace
} // namespace nicfw::test
