// The real main window on the virtual LAN: start-up checks, the first
// discovery, a click on "Firmware Download", and every dialog of the run
// answered as a user would, while the simulated card logs what it saw.
#include "DownloadScratch.h"

#include "config/Startup.h"
#include "history/HistoryLog.h"
#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"
#include "ui/Dialogs.h"
#include "ui/MainDialog.h"
#include "ui/RestoreDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

namespace nicfw::test {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::ElementsAreArray;

// Watches every window that opens. Records the template number of each
// dialog in order and how long each progress window stayed; answers each
// message dialog by clicking a button, once its modal loop runs.
class DialogScript : public QObject {
public:
    DialogScript() { qApp->installEventFilter(this); }
    ~DialogScript() override { qApp->removeEventFilter(this); }

    std::vector<int> shown;
    std::map<int, double> openSeconds;  // progress window -> seconds open, last time
    std::map<int, int> buttons;         // message dialog -> button; 1 when not given
    std::function<void(int)> onShown;   // runs before the answer is given
    int messageBoxes = 0;
    // The restore's question and its dialog after a failure: their texts in
    // order, and the answers (true: "Restore" or "Try Again"); true when not given.
    QStringList restoreTexts;
    std::deque<bool> restoreAnswers;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(object)) {
            ++messageBoxes;
            QTimer::singleShot(0, box, [box] { box->accept(); });
            return false;
        }
        if (qobject_cast<RestoreQuestionDialog*>(object) != nullptr
            || qobject_cast<RestoreFailedDialog*>(object) != nullptr) {
            auto* dialog = static_cast<QDialog*>(object);
            QStringList texts{dialog->objectName()};
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            if (auto* changes = dialog->findChild<QListWidget*>(QStringLiteral("changes"))) {
                for (int i = 0; i < changes->count(); ++i)
                    texts << changes->item(i)->text();
            }
            restoreTexts << texts.join('\n');
            const bool yes = restoreAnswers.empty() || restoreAnswers.front();
            if (!restoreAnswers.empty())
                restoreAnswers.pop_front();
            QTimer::singleShot(0, dialog, [dialog, yes] { yes ? dialog->accept() : dialog->reject(); });
            return false;
        }
        auto* dialog = qobject_cast<TemplateDialog*>(object);
        if (dialog == nullptr || !dialog->isWindow())
            return false;
        const int number = dialog->Number();
        shown.push_back(number);
        if (onShown)
            onShown(number);
        if (qobject_cast<ProgressDialog*>(dialog) != nullptr) {
            const auto opened = Clock::now();
            connect(dialog, &QObject::destroyed, this, [this, number, opened] {
                openSeconds[number] = std::chrono::duration<double>(Clock::now() - opened).count();
            });
        } else if (qobject_cast<MessageDialog*>(dialog) != nullptr) {
            // 148 would wait another 30 seconds: give up unless a test says otherwise.
            const auto given = buttons.find(number);
            const int button = given != buttons.end() ? given->second : (number == 148 ? 2 : 1);
            QTimer::singleShot(0, dialog, [dialog, button] {
                if (auto* control = qobject_cast<QAbstractButton*>(dialog->Control(button)))
                    control->click();
            });
        }
        return false;
    }
};

class NoRefusal final : public StartupReporter {
public:
    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        ADD_FAILURE() << "start-up refused: " << caption << ": " << text;
    }
    void RunPlatformRefusal() override { ADD_FAILURE() << "start-up refused with dialog 159"; }
};

struct Usage {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double childCpuSeconds = 0;
};

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The tool as its main() runs it, in the lab: start-up checks on the scratch
// directory's nicfw.inf, the main window opened (first discovery), the card
// with `cardAddress` selected and "Firmware Download" clicked.
class GuiDownload : public ::testing::Test {
protected:
    // The run's resource use; rows of the list before and after in `window`.
    Usage Download(const std::string& cardAddress)
    {
        StartupPlatform platform{sockets, host, reporter};
        EXPECT_EQ(PrepareApplication(platform, window.State().description), 1);
        StartJustAfterAWholeSecond();
        window.show();
        QListWidget* list = window.CardList();
        const int row = RowOf(cardAddress);
        if (list == nullptr || row < 0) {
            ADD_FAILURE() << "the card " << cardAddress << " is not in the list";
            return {};
        }
        list->setCurrentRow(row);
        QPushButton* download = nullptr;
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Firmware Download"))
                download = button;
        }
        if (download == nullptr) {
            ADD_FAILURE() << "no Firmware Download button";
            return {};
        }
        Usage usage;
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const double childCpu = CpuSeconds(RUSAGE_CHILDREN);
        const auto start = Clock::now();
        download->click(); // the whole run, nested loops included
        usage.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        usage.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpu;
        usage.childCpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - childCpu;
        EXPECT_TRUE(window.isEnabled()) << "every end enables the main window";
        return usage;
    }

    // The row of the card table that shows `address`, or -1.
    int RowOf(const std::string& address)
    {
        const QListWidget* list = window.CardList();
        for (int row = 0; list != nullptr && row < list->count(); ++row) {
            if (address == window.State().cardTable[row].ipText)
                return row;
        }
        return -1;
    }

    void TearDown() override
    {
        window.hide();
        ShutDownApplication(sockets);
    }

    PosixSocketLibrary sockets;
    LinuxHostFacts host;
    NoRefusal reporter;
    DialogScript script;
    MainDialog window;
};

TEST_F(GuiDownload, CardThatReturnsByItselfGetsTheImageAndItsSettingsBack)
{
    const LabCard card = ForeignSubnetCard();
    Lab lab({card, OfficeCard()});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());

    const std::vector<std::string> routesBefore = IpLines({"route", "show"});
    const std::vector<std::string> neighboursBefore = IpLines({"neigh", "show", "nud", "permanent"});
    const Usage usage = Download(card.ip);

    EXPECT_THAT(script.shown, ElementsAreArray({134, 132, 133, 1, 149, 150, 139}));
    EXPECT_EQ(script.messageBoxes, 0);
    // Dialog 1 stands for a 20-second wait on the whole-second clock; the
    // timed windows stay up at least 5 seconds.
    EXPECT_GT(script.openSeconds[1], 19.0);
    EXPECT_LE(script.openSeconds[1], 21.0);
    for (const int timed : {134, 149, 150})
        EXPECT_GE(script.openSeconds[timed], 4.0) << "dialog " << timed;

    const auto stored = lab.Events(0, "image_stored");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("size"), scratch.ImageSize());
    EXPECT_EQ(stored[0].at("sha256"), scratch.ImageSha256());
    EXPECT_EQ(stored[0].at("accepted"), true);

    // The reset sends the card its own settings; the write-back after the
    // restart at 11.22.33.44 sends the same again.
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[1].at("name"), card.name);
    EXPECT_EQ(written[1].at("ip"), card.ip);
    EXPECT_EQ(written[1].at("mask"), card.mask);
    EXPECT_EQ(written[1].at("baud_rate"), 19200);
    EXPECT_EQ(written[1].at("text06"), "lab bench");
    EXPECT_TRUE(lab.Events(1, "settings_written").empty()) << "the other card is left alone";

    // The list was refreshed: the card is back at its address with the new version.
    const int row = RowOf(card.ip);
    ASSERT_GE(row, 0);
    EXPECT_STREQ(window.State().cardTable[row].firmwareVersion, kNewVersion);

    // The run's host routes and permanent neighbour entries are gone again.
    EXPECT_EQ(IpLines({"route", "show"}), routesBefore);
    EXPECT_EQ(IpLines({"neigh", "show", "nud", "permanent"}), neighboursBefore);

    // The history holds the run as the window showed it.
    const auto history = HistoryLog(scratch.StateDir()).Read();
    EXPECT_TRUE(history.warnings.empty());
    ASSERT_EQ(history.entries.size(), 1u);
    const HistoryEntry& entry = history.entries[0];
    EXPECT_EQ(entry.face, "gui");
    EXPECT_EQ(entry.action, "download");
    EXPECT_EQ(entry.dialogs, script.shown);
    EXPECT_EQ(entry.endDialog, 139);
    EXPECT_EQ(entry.result, "complete");
    EXPECT_EQ(entry.mac, "02-00-00-ab-cd-01");
    EXPECT_EQ(entry.ip, card.ip);
    EXPECT_EQ(entry.name, card.name);
    EXPECT_EQ(entry.versionBefore, "1.01");
    EXPECT_EQ(entry.versionAfter, kNewVersion);
    EXPECT_EQ(entry.newVersion, kNewVersion);
    EXPECT_EQ(entry.backupFile.rfind((scratch.StateDir() / "backups" / "02-00-00-ab-cd-01_").string(), 0), 0u)
        << entry.backupFile;
    // The history's duration ends with the last exchange with the card:
    // before the end dialog, the list's refresh (a one-second discovery) and
    // the route helper's undo, which the click's wall time includes.
    const double recorded = static_cast<double>(entry.wallMs) / 1000.0;
    EXPECT_LE(recorded, usage.wallSeconds);
    EXPECT_GE(recorded, usage.wallSeconds - 2.5);

    // Imposed waits: dialog 134's 5 s, dialog 1's 20 s, dialog 149's 5 s,
    // the 5 s after the write-back (dialog 150's 5 s fall inside it).
    constexpr double kImposedWaits = 35.0;
    std::printf("GUI download: wall %.1f s (imposed waits %.0f s), CPU %.3f s = %.2f%% of wall, "
                "child processes %.3f s\n",
                usage.wallSeconds, kImposedWaits, usage.cpuSeconds, 100.0 * usage.cpuSeconds / usage.wallSeconds,
                usage.childCpuSeconds);
    EXPECT_GE(usage.wallSeconds, kImposedWaits);
    EXPECT_LT(usage.cpuSeconds, 0.02 * usage.wallSeconds) << "the waits must not spin";
}

TEST_F(GuiDownload, CardThatNeedsAPowerCycleIsSwitchedOffAndOnAtDialog144)
{
    const LabCard card = PowerCycleCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    bool powerCycled = false;
    script.onShown = [&](int number) {
        if (number == 144)
            powerCycled = lab.PowerCycle(0);
    };
    script.buttons = {{144, 1}, {147, 1}}; // "OK", "Yes"

    Download(card.ip);

    EXPECT_TRUE(powerCycled);
    EXPECT_THAT(script.shown, ElementsAreArray({134, 132, 133, 1, 149, 144, 147, 143, 149, 150, 139}));
    // The second 149 is a new window with its own 5 seconds.
    EXPECT_GE(script.openSeconds[149], 4.0);
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[1].at("ip"), card.ip);
    EXPECT_TRUE(lab.WaitForEvent(0, "power_cycle", std::chrono::milliseconds(0)));
    const int row = RowOf(card.ip);
    ASSERT_GE(row, 0);
    EXPECT_STREQ(window.State().cardTable[row].firmwareVersion, kNewVersion);
}

TEST_F(GuiDownload, ImageOfAnotherVersionThanNewverEndsWithDialog140)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch("2.01");
    ASSERT_TRUE(scratch.Ok());

    Download(card.ip);

    EXPECT_THAT(script.shown, ElementsAreArray({134, 132, 133, 1, 149, 140}));
    const auto stored = lab.Events(0, "image_stored");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("next_version"), "2.01");
    // No write-back: only the reset's settings write reached the card, and
    // the list was not refreshed.
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 1u);
    const int row = RowOf(card.ip);
    ASSERT_GE(row, 0);
    EXPECT_STREQ(window.State().cardTable[row].firmwareVersion, "1.02");
    EXPECT_EQ(window.CurrentSelection(), row);
}

// The office card, ignoring its first `writes` settings writes after an image.
LabCard OfficeCardIgnoringWrites(int writes)
{
    LabCard card = OfficeCard();
    card.extra["ignore_writes_after_image"] = std::to_string(writes);
    return card;
}

// A card that takes the image but ignores the write-back: dialog 138, then
// the offer of the backup (dialog 160); "Restore Now" writes the saved
// settings under dialog 150 and dialog 139 confirms them.
TEST_F(GuiDownload, OfferAfterDialog138RestoresTheSavedSettings)
{
    const LabCard card = OfficeCardIgnoringWrites(1);
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    script.buttons[160] = 1;
    const std::vector<std::string> tablesBefore = HostTableLines();

    Download(card.ip);

    EXPECT_THAT(script.shown, ElementsAreArray({134, 132, 133, 1, 149, 150, 138, 160, 150, 139}));
    EXPECT_EQ(script.messageBoxes, 0);
    // Asked first, with what changes on the card at 11.22.33.44.
    ASSERT_EQ(script.restoreTexts.size(), 1);
    EXPECT_TRUE(script.restoreTexts[0].contains(QStringLiteral("for the card now at 11.22.33.44:")))
        << script.restoreTexts[0].toStdString();
    EXPECT_TRUE(script.restoreTexts[0].contains(QStringLiteral("cardName: NICFW-CARD -> OFFICE-LASER")));
    EXPECT_EQ(lab.Events(0, "settings_ignored").size(), 1u);
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(written[1].at("name"), "OFFICE-LASER");

    // The download and the restore, each with its dialogs, both naming the backup.
    const auto history = HistoryLog(scratch.StateDir()).Read();
    ASSERT_EQ(history.entries.size(), 2u);
    const HistoryEntry& download = history.entries[0];
    const HistoryEntry& restore = history.entries[1];
    EXPECT_EQ(download.action, "download");
    EXPECT_EQ(download.endDialog, 138);
    EXPECT_FALSE(download.backupFile.empty());
    EXPECT_EQ(restore.action, "restore");
    EXPECT_EQ(restore.face, "gui");
    EXPECT_EQ(restore.result, "complete");
    EXPECT_EQ(restore.mac, "02-00-00-12-34-56");
    EXPECT_THAT(restore.dialogs, ElementsAreArray({150, 139}));
    EXPECT_EQ(restore.endDialog, 139);
    EXPECT_EQ(restore.backupFile, download.backupFile);
    EXPECT_EQ(HostTableLines(), tablesBefore);
}

// "Cancel" at the restore's question sends the card nothing (its log says
// so); a restore asked for later from the backup writes it.
TEST_F(GuiDownload, CancelAtTheRestoreQuestionSendsNothing)
{
    const LabCard card = OfficeCardIgnoringWrites(1);
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    script.buttons[160] = 1;
    script.restoreAnswers = {false};

    Download(card.ip);
    EXPECT_THAT(script.shown, ElementsAreArray({134, 132, 133, 1, 149, 150, 138, 160}));
    ASSERT_EQ(script.restoreTexts.size(), 1);
    EXPECT_TRUE(script.restoreTexts[0].startsWith(QStringLiteral("restoreQuestion")));
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 1u) << "only the reset before the download";
    EXPECT_EQ(lab.Events(0, "settings_ignored").size(), 1u) << "only the write-back";
    const std::string backup = window.State().settingsBackup;
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(HistoryLog(scratch.StateDir()).Read().entries.size(), 1u) << "a declined restore is not recorded";

    window.RestoreSettingsFrom(backup);
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(script.shown.back(), 139);
}

// A restore that the card ignores as well ends with dialog 138, then a
// dialog that names the card as its backup does and where it answers now;
// "Try Again" asks again and restores it.
TEST_F(GuiDownload, AFailedRestoreNamesTheCardAndTriesAgain)
{
    const LabCard card = OfficeCardIgnoringWrites(2);
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    script.buttons[160] = 1;
    const std::vector<std::string> tablesBefore = HostTableLines();

    Download(card.ip);

    EXPECT_THAT(script.shown, ElementsAreArray({134, 132, 133, 1, 149, 150, 138, 160, 150, 138, 150, 139}));
    ASSERT_EQ(script.restoreTexts.size(), 3);
    EXPECT_TRUE(script.restoreTexts[0].startsWith(QStringLiteral("restoreQuestion")));
    EXPECT_EQ(script.restoreTexts[1].toStdString(),
              "restoreFailed\nThe settings of OFFICE-LASER (02-00-00-12-34-56) were written but not confirmed. It "
              "answers now at 11.22.33.44 as NICFW-CARD.");
    EXPECT_TRUE(script.restoreTexts[2].startsWith(QStringLiteral("restoreQuestion")));
    EXPECT_EQ(lab.Events(0, "settings_ignored").size(), 2u);
    const auto written = WrittenSettings(lab, 0);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], written[0]);
    EXPECT_EQ(HostTableLines(), tablesBefore);
    // The list shows the card at its own address again.
    EXPECT_GE(RowOf(card.ip), 0);
}

} // namespace
} // namespace nicfw::test
