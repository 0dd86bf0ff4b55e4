// The window ended by a signal in the middle of a download: the signal
// comes through the event loop, the run's route helper session ends first,
// and the lab host's routes and neighbour entries are as they were.
#include "DownloadScratch.h"

#include "config/Startup.h"
#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"
#include "ui/MainDialog.h"
#include "ui/SignalWatcher.h"

#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace nicfw::test {
namespace {

using namespace std::chrono_literals;

class QuietReporter final : public StartupReporter {
public:
    void ShowMessageBox(std::string_view, std::string_view) override { _exit(90); }
    void RunPlatformRefusal() override { _exit(91); }
};

// In a child process of its own: the window as main() starts it, with its
// signal watcher, the card selected and "Firmware Download" clicked. Ends
// the process; a run that ends without a signal exits 92.
[[noreturn]] void RunWindowDownload(const std::string& cardAddress)
{
    BlockEndSignals();
    PosixSocketLibrary sockets;
    LinuxHostFacts host;
    QuietReporter reporter;
    MainDialog window;
    const SignalWatcher watcher([&window](int signal) { window.EndOnSignal(signal); });
    StartupPlatform platform{sockets, host, reporter};
    if (PrepareApplication(platform, window.State().description) != 1)
        _exit(93);
    window.show();
    QListWidget* list = window.CardList();
    for (int row = 0; list != nullptr && row < list->count(); ++row) {
        if (cardAddress == window.State().cardTable[row].ipText)
            list->setCurrentRow(row);
    }
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Firmware Download"))
            button->click();
    }
    _exit(92);
}

TEST(WindowSignal, SigtermInTheMiddleOfARunEndsItsSessionAndLeavesTheHostAsFound)
{
    const LabCard card = ForeignSubnetCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> before = HostTableLines();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        RunWindowDownload(card.ip);

    EXPECT_TRUE(Eventually(TemporaryEntryIsThere, 60s));
    kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    const auto endBy = std::chrono::steady_clock::now() + 20s;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < endBy)
        std::this_thread::sleep_for(20ms);
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the window did not end after SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(lab.Events(0, "settings_written").empty()) << "the card was not touched";
    EXPECT_EQ(HostTableLines(), before);
}

} // namespace
} // namespace nicfw::test
