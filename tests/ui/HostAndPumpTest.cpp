/*
 * Tests QtDialogHost, which keeps one progress window per DialogId under the main window it is
 * given, and QtEventPump, which waits on and dispatches the Qt event loop. Progress windows are
 * opened, looked up with ProgressWindowOf and destroyed by id; message dialogs and boxes run
 * modally and are answered by callbacks armed with test::WhenModal. One test runs a ProgressWindow
 * on the real clock to check its five-second minimum, its event dispatch and its CPU use. The pump
 * tests check that WaitForActivity wakes on a readable descriptor and sleeps rather than spins up
 * to a deadline.
 */
#include "platform/Clock.h"
#include "platform/ProgressWindow.h"
#include "ui/Dialogs.h"
#include "ui/QtDialogHost.h"
#include "ui/QtEventPump.h"
#include "ui/UiTestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace nicfw {
namespace {

// Each test gets a shown main window at a fixed geometry and a host built on it; host is declared
// after mainWindow, so it is constructed after it and destroyed before it.
class DialogHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mainWindow.setGeometry(100, 120, 600, 300);
        mainWindow.show();
    }
    QWidget mainWindow;
    QtDialogHost host{mainWindow};
};

TEST_F(DialogHostTest, ProgressWindowsAreCentredCaptionlessAndModeless)
{
    for (const DialogId id : {DialogId::DownloadComplete, DialogId::Downloading, DialogId::GettingInformation,
                              DialogId::PowerCycleWait, DialogId::RestartWait, DialogId::Restoring}) {
        SCOPED_TRACE(static_cast<int>(id));
        ASSERT_TRUE(host.OpenProgressWindow(id));
        ProgressDialog* window = host.ProgressWindowOf(id);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_FALSE(window->isModal());
        EXPECT_EQ(window->parentWidget(), &mainWindow);
        EXPECT_TRUE(window->findChildren<QPushButton*>().isEmpty());
        // Frame geometries are compared, so centring counts the window frames.
        EXPECT_TRUE(test::CentredOver(window->frameGeometry(), mainWindow.frameGeometry()));
        // Nothing the user does ends it.
        window->close();
        EXPECT_TRUE(window->isVisible());
        // Only DestroyProgressWindow removes the window, after which the lookup gives null.
        host.DestroyProgressWindow(id);
        EXPECT_EQ(host.ProgressWindowOf(id), nullptr);
    }
}

TEST_F(DialogHostTest, ProgressWindowStaysWithinTheScreen)
{
    const QRect screen = mainWindow.screen()->geometry();
    // The main window is moved near the screen's bottom right, so centring over it would push the
    // progress window off screen; it must be shifted back until its right and bottom edges sit on
    // the screen's.
    mainWindow.move(screen.right() - 100, screen.bottom() - 50);
    ASSERT_TRUE(host.OpenProgressWindow(DialogId::Restoring));
    const QRect placed = host.ProgressWindowOf(DialogId::Restoring)->frameGeometry();
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y();
    EXPECT_EQ(placed.right(), screen.right());
    EXPECT_EQ(placed.bottom(), screen.bottom());
}

TEST_F(DialogHostTest, TransferFeedsTheBarOfDialog133)
{
    ASSERT_TRUE(host.OpenProgressWindow(DialogId::Downloading));
    auto* bar = host.ProgressWindowOf(DialogId::Downloading)->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // 3000 of 12000 is a quarter, so value times 4 must equal maximum whatever the bar's range;
    // 12000 of 12000 fills it.
    host.ReportTransfer(3000, 12000);
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    host.ReportTransfer(12000, 12000);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The bar sits below the text.
    EXPECT_GT(bar->geometry().top(), host.ProgressWindowOf(DialogId::Downloading)->findChild<QLabel*>()->geometry().top());
}

TEST_F(DialogHostTest, DialogsTakeInputAndKeepTheirLookWhileTheMainWindowIsDisabled)
{
    ASSERT_TRUE(host.OpenProgressWindow(DialogId::GettingInformation));
    // With the main window disabled, the progress label stays enabled and a message dialog still
    // takes a click; RunMessageDialog returns the clicked id 2 and leaves the main window
    // disabled.
    host.SetMainWindowEnabled(false);
    EXPECT_FALSE(mainWindow.isEnabled());
    EXPECT_TRUE(host.ProgressWindowOf(DialogId::GettingInformation)->findChild<QLabel*>()->isEnabled());
    bool dialogEnabled = false;
    test::WhenModal([&] {
        auto* dialog = qobject_cast<MessageDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialogEnabled = dialog->isEnabled();
        qobject_cast<QPushButton*>(dialog->Control(2))->click();
    });
    EXPECT_EQ(host.RunMessageDialog(DialogId::WaitMore), 2);
    EXPECT_TRUE(dialogEnabled);
    EXPECT_FALSE(mainWindow.isEnabled());
    host.SetMainWindowEnabled(true);
    EXPECT_TRUE(mainWindow.isEnabled());
}

TEST_F(DialogHostTest, MessageBoxIsOwnedByTheMainWindowWithOneOk)
{
    QString text;
    QWidget* owner = nullptr;
    int buttons = -1;
    test::WhenModal([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        owner = box->parentWidget();
        buttons = box->buttons().size();
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        box->button(QMessageBox::Ok)->click();
    });
    // The box must be parented to the main window and carry no icon and one OK button.
    host.ShowMessageBox("Error", "Cannot open file.");
    EXPECT_EQ(text, QStringLiteral("Cannot open file."));
    EXPECT_EQ(owner, &mainWindow);
    EXPECT_EQ(buttons, 1);
}

// CPU time of the whole process in seconds, used to tell sleeping from busy waiting.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// One real-time run: a timed window closed at once stays up for its 5
// seconds, keeps dispatching events, and sleeps instead of spinning.
TEST_F(DialogHostTest, TimedWindowClosedAtOnceStaysFiveSecondsWithoutSpinning)
{
    SystemClock clock;
    QtEventPump pump;
    Services services{clock, pump};
    ProgressWindow window(DialogId::RestartWait, host, services);
    // Start right after a second boundary, the worst case of the whole-second clock.
    while (clock.WallMs() % 1000 > 50)
        usleep(10'000);
    ASSERT_TRUE(window.Open());
    ASSERT_NE(host.ProgressWindowOf(DialogId::RestartWait), nullptr);

    // A 250 ms timer counts ticks while Close blocks, and each tick checks that the window is
    // still up; 14 ticks need about 3.5 seconds of dispatching.
    int posted = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++posted;
        EXPECT_NE(host.ProgressWindowOf(DialogId::RestartWait), nullptr);
    });
    ticker.start(250);
    const auto started = std::chrono::steady_clock::now();
    const double cpuBefore = ProcessCpuSeconds();
    window.Close();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    EXPECT_GT(wall, 4.0);
    EXPECT_LE(wall, 5.25); // a little slack for a loaded machine
    EXPECT_GE(posted, 14);
    // CPU time under a tenth of the wall time means the wait sleeps between events.
    EXPECT_LT(cpu, 0.1 * wall) << cpu << " s of CPU in " << wall << " s";
    EXPECT_EQ(host.ProgressWindowOf(DialogId::RestartWait), nullptr);
}

TEST(QtEventPump, WakesWhenTheDescriptorBecomesReadable)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The write comes 50 ms later; each of the up to five waits may last 3 seconds, so finishing
    // under one second shows the waits returned on activity, not on their timeout.
    QTimer::singleShot(50, [&] { ASSERT_EQ(write(fds[1], "x", 1), 1); });
    QtEventPump pump;
    const auto started = std::chrono::steady_clock::now();
    // The timer's own event wakes the first wait; the pipe wakes the second.
    for (int i = 0; i < 5; ++i) {
        pollfd p{fds[0], POLLIN, 0};
        // A zero-timeout poll checks readability without blocking, ending the loop once the byte
        // is there.
        if (poll(&p, 1, 0) == 1)
            break;
        pump.WaitForActivity(3000, fds[0]);
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(waited, 1.0);
    close(fds[0]);
    close(fds[1]);
}

TEST(QtEventPump, SleepsToTheDeadlineInAFewWakeUps)
{
    QtEventPump pump;
    pump.DispatchPending();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(300);
    int wakeUps = 0;
    // The waiting loop of the core's waits: a spinning pump would wake thousands of times.
    while (Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Adding one millisecond rounds up the remainder that duration_cast truncated, so the last
        // wait does not end just short of the deadline.
        pump.WaitForActivity(static_cast<int>(left) + 1);
        pump.DispatchPending();
        ++wakeUps;
    }
    const double late = std::chrono::duration<double>(Clock::now() - deadline).count();
    // Ending under 100 ms late in under 20 wake-ups shows the pump waited for the deadline rather
    // than polling.
    EXPECT_LT(late, 0.1);
    EXPECT_LT(wakeUps, 20);
}

} // namespace
} // namespace nicfw
