#include "ui/Dialogs.h"
#include "ui/MainDialog.h"
#include "ui/RestoreDialogs.h"
#include "ui/UiTestEnvironment.h"
#include "WindowFakes.h"
#include "protocol/FakeCard.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nicfw {
namespace {

void SetRow(CardEntry& entry, const char* name, const char* ip, const char* version)
{
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.ipText, sizeof entry.ipText, "%s", ip);
    std::snprintf(entry.firmwareVersion, sizeof entry.firmwareVersion, "%s", version);
    std::snprintf(entry.macText, sizeof entry.macText, "00-80-92-01-02-03");
}

// Rows put straight into the window, without a discovery.
class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CardTable& table = window.State().cardTable;
        SetRow(table[0], "PRN", "10.77.0.20", "1.04");
        SetRow(table[1], "OfficeLaserPrinter2ndFloor", "192.168.100.200", "1.03a");
        std::snprintf(window.State().description.newVersion, sizeof window.State().description.newVersion, "1.05");
        window.ShowCards(table, 2);
    }
    MainDialog window;
};

TEST_F(MainDialogTest, ListLinesPutNameAddressAndVersionInTheirColumns)
{
    QListWidget* list = window.CardList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("PRN               10.77.0.20            1.04"));
    // A long name keeps its first 17 characters and one space before the address.
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("OfficeLaserPrinte 192.168.100.200       1.03a"));
    EXPECT_EQ(list->item(1)->text().indexOf(QStringLiteral("192")), 18);
    EXPECT_EQ(list->item(1)->text().indexOf(QStringLiteral("1.03a")), 40);
    EXPECT_TRUE(QFontInfo(list->font()).fixedPitch());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(window.CurrentSelection(), -1);
}

TEST_F(MainDialogTest, HeaderAndButtonsFollowTemplate102)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvel LAN Card Firmware Download Tool"));
    QStringList labels;
    for (const QLabel* label : window.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_EQ(labels, QStringList{QStringLiteral("LAN Card Name     IP Address       Firmware Version")});
    QStringList buttons;
    for (const QPushButton* button : window.findChildren<QPushButton*>())
        buttons << button->text() + (button->isDefault() ? "*" : "");
    EXPECT_EQ(buttons, (QStringList{"Exit*", "About Firmware", "Firmware Download", "Refresh Screen", "About Utility"}));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Without CustomizeWindowHint the window manager adds its own boxes.
    EXPECT_TRUE(window.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "a fixed size";
    EXPECT_EQ(QFontInfo(window.CardList()->font()).family(), QStringLiteral("DejaVu Sans Mono"));
}

// Between phases a run enables the main window (here during dialog 134's
// five seconds before dialog 141); quitting then would leave a card half
// done, so "Exit", Enter, Escape and Close do nothing until the run ends.
TEST_F(MainDialogTest, ExitEnterEscapeAndCloseAreIgnoredWhileADownloadRuns)
{
    NICFW_REQUIRE_PRIVATE_NETNS(); // opening runs a discovery
    // No nicfw.inf in an empty folder: the version check refuses, and no
    // card is asked anything.
    const QString folder = QDir::temp().filePath(QStringLiteral("nicfw-ui-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    window.show();
    window.ShowCards(window.State().cardTable, 2); // the opening's discovery found none
    window.CardList()->setCurrentRow(0);

    std::vector<std::string> stillOpen;
    bool tried = false;
    QTimer::singleShot(1'000, &window, [&] {
        tried = true;
        EXPECT_TRUE(window.isEnabled()) << "the window takes input at this point of the run";
        const auto check = [&](const char* what) {
            QApplication::processEvents();
            if (window.isVisible())
                stillOpen.push_back(what);
        };
        qobject_cast<QPushButton*>(window.findChild<QWidget*>(QStringLiteral("control1")))->click();
        check("Exit");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window.CardList(), &enter);
        check("Enter");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &escape);
        check("Escape");
        window.close();
        check("Close");
        window.SystemMenu()->actions().value(0)->trigger();
        check("Close in the menu");
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<MessageDialog*>(QApplication::activeModalWidget()))
            dialog->done(1);
        // Where this process may not change routes, the run ends at once with
        // that refusal, and the checks below fail rather than wait on it.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    closer.start(100);
    window.RunFirmwareDownload();
    closer.stop();
    QDir::setCurrent(previous);
    QDir(folder).removeRecursively();

    EXPECT_TRUE(tried);
    EXPECT_EQ(stillOpen, (std::vector<std::string>{"Exit", "Enter", "Escape", "Close", "Close in the menu"}));
    // Once the run has ended, Escape closes the window again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(window.isVisible());
}

// A window whose download runs on virtual time against steps that succeed at
// once; every window it shows is noted with its virtual time.
// Its restores reach a card at 11.22.33.44 that no write reaches: each
// ends at once, and dialog 150 keeps its 5 seconds over an enabled window.
class WindowOnVirtualTime : public QObject {
public:
    WindowOnVirtualTime()
        : window(MainDialogSeams{&clock, &pump,
                                 [this](Services& services, DialogHost& dialogs, CardListView&) {
                                     auto operations = std::make_unique<test::InstantDownload>(services, dialogs);
                                     download = operations.get();
                                     return operations;
                                 },
                                 [this](Services&, DialogHost&) {
                                     return std::make_unique<test::FakeRestoreSteps>(restoreCard);
                                 }})
    {
        restoreCard.found = {test::DecodedReplies(test::CardSettingsReplies(
            {0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, {11, 22, 33, 44}, "NICFW-CARD", "1.05"))};
        restoreCard.results = {RestoreResult::Unreachable};
        qApp->installEventFilter(this);
        window.show();
        CardTable& table = window.State().cardTable;
        SetRow(table[0], "PRN", "10.77.0.20", "1.04");
        std::snprintf(window.State().description.newVersion, sizeof window.State().description.newVersion, "1.05");
        window.ShowCards(table, 1);
        window.CardList()->setCurrentRow(0);
    }
    ~WindowOnVirtualTime() override { qApp->removeEventFilter(this); }

    // Runs `press` once progress window `phase` has been up for `afterMs`.
    void PressDuring(int phase, std::int64_t afterMs, std::function<void()> press)
    {
        phase_ = phase;
        afterMs_ = afterMs;
        press_ = std::move(press);
    }

    // The run's windows and steps, "what@ms since the run began": a
    // download, or with `backup` a restore from that file.
    std::vector<std::string> Run(const std::string& backup = {})
    {
        start_ = clock.TickMs();
        if (backup.empty())
            window.RunFirmwareDownload();
        else
            window.RestoreSettingsFrom(backup);
        std::vector<std::string> timeline = shown_;
        timeline.insert(timeline.end(), download->steps.begin(), download->steps.end());
        timeline.insert(timeline.end(), restoreCard.calls.begin(), restoreCard.calls.end());
        timeline.push_back("end@" + std::to_string(clock.TickMs() - start_));
        return timeline;
    }

    test::FakeClock clock;
    test::VirtualQtPump pump{clock};
    test::InstantDownload* download = nullptr;
    test::FakeRestoreSteps::Script restoreCard;
    MainDialog window;
    // Windows that a press opened and that held the run until closed.
    QStringList held;
    bool pressed = false;
    bool enabledAtPress = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() != QEvent::Show || widget == nullptr || !widget->isWindow() || widget == &window)
            return false;
        if (pressing_) {
            // Still inside the press once the new window's loop runs: it holds
            // the run. A user reads it for a while before closing it.
            QTimer::singleShot(0, widget, [this, widget] {
                if (!pressing_)
                    return;
                held << (widget->objectName().isEmpty() ? widget->metaObject()->className() : widget->objectName());
                clock.Advance(54'000);
                if (auto* dialog = qobject_cast<QDialog*>(widget))
                    dialog->QDialog::done(QDialog::Rejected);
                else
                    widget->close();
            });
            return false;
        }
        // The restore's question is answered "Restore", its way on "Close".
        if (auto* question = qobject_cast<RestoreQuestionDialog*>(object)) {
            shown_.push_back("question@" + std::to_string(clock.TickMs() - start_));
            QTimer::singleShot(0, question, [question] { question->accept(); });
            return false;
        }
        if (auto* failed = qobject_cast<RestoreFailedDialog*>(object)) {
            shown_.push_back("failed@" + std::to_string(clock.TickMs() - start_));
            QTimer::singleShot(0, failed, [failed] { failed->reject(); });
            return false;
        }
        auto* dialog = qobject_cast<TemplateDialog*>(object);
        if (dialog == nullptr)
            return false;
        shown_.push_back(std::to_string(dialog->Number()) + "@" + std::to_string(clock.TickMs() - start_));
        if (qobject_cast<MessageDialog*>(dialog) != nullptr) {
            QTimer::singleShot(0, dialog, [dialog] { qobject_cast<QPushButton*>(dialog->Control(1))->click(); });
        } else if (dialog->Number() == phase_ && !pressed) {
            pump.At(clock.TickMs() + afterMs_, [this] {
                pressed = true;
                enabledAtPress = window.isEnabled();
                pressing_ = true;
                press_();
                pressing_ = false;
            });
        }
        return false;
    }

private:
    std::vector<std::string> shown_;
    std::int64_t start_ = 0;
    int phase_ = 0;
    std::int64_t afterMs_ = 0;
    std::function<void()> press_;
    bool pressing_ = false;
};

// Inside a run the window is enabled at times (the 5-second closes, the
// power-cycle wait) so that its dialogs keep their owner. Nothing pressed
// there may open a box that holds the run (a box open for 54 seconds once
// kept a card on factory settings that long) or end it: every command is
// ignored, and the run's windows and steps keep their virtual times.
TEST(MainDialogRun, NoCommandOfTheWindowChangesTheCourseOrTimingOfARun)
{
    test::BackupsFolder folder;
    const std::string backup =
        folder
            .Add(test::CardSettingsReplies({0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, {10, 77, 1, 20}, "OFFICE-LASER",
                                           "1.04"),
                 1797157500, "1.05")
            .string();
    std::vector<std::string> downloadBaseline;
    std::vector<std::string> restoreBaseline;
    {
        WindowOnVirtualTime untouched;
        downloadBaseline = untouched.Run();
        WindowOnVirtualTime restoring;
        restoreBaseline = restoring.Run(backup);
    }
    ASSERT_FALSE(downloadBaseline.empty());
    ASSERT_EQ(downloadBaseline.front(), "134@0");
    ASSERT_EQ(downloadBaseline.back().rfind("end@", 0), 0u);
    ASSERT_EQ(restoreBaseline.front(), "question@0");
    ASSERT_NE(std::find(restoreBaseline.begin(), restoreBaseline.end(), "150@0"), restoreBaseline.end());

    const auto button = [](MainDialog& window, int id) {
        return [&window, id] {
            qobject_cast<QPushButton*>(window.findChild<QWidget*>(QStringLiteral("control%1").arg(id)))->click();
        };
    };
    const auto key = [](MainDialog& window, Qt::Key which) {
        return [&window, which] {
            QKeyEvent press(QEvent::KeyPress, which, Qt::NoModifier);
            QApplication::sendEvent(window.CardList(), &press);
        };
    };
    // Right click, then the item, as a user does.
    const auto menuItem = [](MainDialog& window, int item) {
        return [&window, item] {
            QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(&window, &click);
            window.SystemMenu()->actions().value(item)->trigger();
            window.SystemMenu()->hide();
        };
    };
    struct Command {
        const char* name;
        std::function<std::function<void()>(MainDialog&)> press;
    };
    const Command commands[] = {
        {"About Utility", [&](MainDialog& w) { return button(w, 1034); }},
        {"About Firmware", [&](MainDialog& w) { return button(w, 1001); }},
        {"About in the menu", [&](MainDialog& w) { return menuItem(w, 2); }},
        {"Restore Settings... in the menu", [&](MainDialog& w) { return menuItem(w, 3); }},
        {"Diagnose... in the menu", [&](MainDialog& w) { return menuItem(w, 4); }},
        {"Close in the menu", [&](MainDialog& w) { return menuItem(w, 0); }},
        {"Firmware Download", [&](MainDialog& w) { return button(w, 1002); }},
        {"Refresh Screen", [&](MainDialog& w) { return button(w, 1026); }},
        {"Exit", [&](MainDialog& w) { return button(w, 1); }},
        {"Enter", [&](MainDialog& w) { return key(w, Qt::Key_Return); }},
        {"Escape", [&](MainDialog& w) { return key(w, Qt::Key_Escape); }},
        {"Close", [](MainDialog& w) { return std::function<void()>([&w] { w.close(); }); }},
    };
    struct Phase {
        const char* name;
        bool restore;
        int window; // the progress window that is up
        std::int64_t afterMs;
    };
    const Phase phases[] = {
        {"dialog 134's last seconds", false, 134, 2'000},
        {"the restart wait", false, 149, 2'000},
        {"the power-cycle wait", false, 143, 4'000},
        {"dialog 150's last seconds of a restore", true, 150, 2'000},
    };
    for (const Phase& phase : phases) {
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(command.name) + " during " + phase.name);
            WindowOnVirtualTime run;
            run.PressDuring(phase.window, phase.afterMs, command.press(run.window));
            const std::vector<std::string> timeline = run.Run(phase.restore ? backup : std::string());
            EXPECT_TRUE(run.pressed);
            EXPECT_TRUE(run.enabledAtPress) << "the window takes input here, as before";
            EXPECT_TRUE(run.held.isEmpty()) << run.held.join(", ").toStdString();
            EXPECT_EQ(timeline, phase.restore ? restoreBaseline : downloadBaseline);
            EXPECT_TRUE(run.window.isVisible()) << "the run is not ended by the press";
        }
    }
}

TEST_F(MainDialogTest, AboutFirmwareWithoutSelectionShowsNothing)
{
    bool shown = false;
    test::WhenModal([&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            dialog->done(1);
        }
    });
    window.ShowFirmwareVersions();
    QApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(MainDialogTest, AboutFirmwareShowsTheSelectedCardsVersionAndNewver)
{
    window.CardList()->setCurrentRow(1);
    QString current;
    QString next;
    int maxLength = 0;
    bool readOnly = false;
    test::WhenModal([&] {
        auto* dialog = qobject_cast<FirmwareVersionDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* field1017 = qobject_cast<QLineEdit*>(dialog->Control(1017));
        auto* field1018 = qobject_cast<QLineEdit*>(dialog->Control(1018));
        current = field1017->text();
        next = field1018->text();
        maxLength = field1017->maxLength();
        readOnly = field1018->isReadOnly() && !field1018->isEnabled();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Firmware Version"));
        EXPECT_EQ(dialog->pos(), window.mapToGlobal(QPoint(0, 0)));
        dialog->done(1);
    });
    window.ShowFirmwareVersions();
    EXPECT_EQ(current, QStringLiteral("1.03a"));
    EXPECT_EQ(next, QStringLiteral("1.05"));
    EXPECT_EQ(maxLength, 7);
    EXPECT_TRUE(readOnly);
}

TEST_F(MainDialogTest, ShowingCardsAgainLeavesNothingSelected)
{
    window.CardList()->setCurrentRow(0);
    ASSERT_EQ(window.CurrentSelection(), 0);
    window.ShowCards(window.State().cardTable, 2);
    EXPECT_EQ(window.CurrentSelection(), -1);
}

// Several failed cards at 11.22.33.44: one line says so, and it can never
// be the row a download or restore takes.
TEST_F(MainDialogTest, ASharedTemporaryAddressIsOneLineThatCannotBeSelected)
{
    DiscoveryNotes& notes = window.State().discoveryNotes;
    notes.conflictingAddresses = {"10.77.0.99", "11.22.33.44"};
    notes.conflictingCounts = {2, 3};
    window.ShowCards(window.State().cardTable, 2);
    QListWidget* list = window.CardList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("11.22.33.44 (shared by 3 cards: restore each from its backup)"));
    list->setCurrentRow(2);
    EXPECT_FALSE(list->item(2)->isSelected());
    EXPECT_EQ(window.CurrentSelection(), -1);
    list->setCurrentRow(1);
    EXPECT_EQ(window.CurrentSelection(), 1);
}

// Opening runs the first discovery; the process is in a namespace of its own.
TEST(MainDialogOpen, InitialisesCentresAndClosesOnEnter)
{
    NICFW_REQUIRE_PRIVATE_NETNS();
    MainDialog window;
    std::memset(window.State().hostAddress, 0, sizeof window.State().hostAddress);
    window.State().pingDone = 7;
    QRect placed;
    QStringList menu;
    bool sawSeparator = false;
    test::WhenModal([&] {
        placed = window.frameGeometry();
        if (QMenu* system = window.SystemMenu()) {
            const QList<QAction*> actions = system->actions();
            sawSeparator = actions.size() == 5 && actions[1]->isSeparator();
            for (QAction* action : actions)
                menu << action->text();
        }
        // Enter in the list box presses the default button, "Exit".
        window.CardList()->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window.CardList(), &enter);
    });
    EXPECT_EQ(window.exec(), QDialog::Accepted);
    EXPECT_TRUE(test::CentredOver(placed, window.screen()->geometry()));
    EXPECT_TRUE(sawSeparator);
    EXPECT_EQ(menu.value(2), QStringLiteral("バージョン情報(qx) (&A)..."));
    EXPECT_EQ(menu.value(3), QStringLiteral("Restore Settings..."));
    EXPECT_EQ(menu.value(4), QStringLiteral("Diagnose..."));
    EXPECT_EQ(window.CardList()->count(), 0); // nobody answers in the namespace
    // Only loopback here, so the host lookup fails and leaves both as they were.
    EXPECT_EQ(window.State().pingDone, 7);
    EXPECT_STREQ(window.State().hostAddress, "");
}

TEST(MainDialogOpen, AboutItemOpensDialog100CentredOverTheMainWindow)
{
    NICFW_REQUIRE_PRIVATE_NETNS();
    MainDialog window;
    QRect about;
    QRect main;
    test::WhenModal([&] {
        main = window.frameGeometry();
        ASSERT_NE(window.SystemMenu(), nullptr);
        test::WhenModal([&] {
            auto* box = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            about = box->frameGeometry();
            box->accept();
        });
        window.SystemMenu()->actions().value(2)->trigger();
        window.accept();
    });
    window.exec();
    EXPECT_TRUE(test::CentredOver(about, main));
}

// Closes every message box that comes up while it lives, noting its text:
// polled, since the box may open after the loop that was running when the
// test armed it has ended.
class MessageBoxCloser {
public:
    MessageBoxCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->windowTitle() + ": " + box->text();
                box->accept();
            }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

// Dialog 160 names the file and answers as its buttons say.
TEST(SettingsSavedOffer, NamesTheBackupAndAnswersRestoreNowOrLater)
{
    const QString path = QStringLiteral("/var/lib/nicfw/backups/02-00-00-12-34-56_20261213T101500Z.json");
    struct Case {
        const char* title;
        std::function<void(SettingsSavedDialog&)> act;
        int result;
    };
    const Case cases[] = {
        {"Restore Now", [](SettingsSavedDialog& d) { qobject_cast<QPushButton*>(d.Control(1))->click(); }, 1},
        {"Later", [](SettingsSavedDialog& d) { qobject_cast<QPushButton*>(d.Control(2))->click(); }, 2},
        {"Escape", [](SettingsSavedDialog& d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &d, &escape);
         }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SettingsSavedDialog dialog(path);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings Saved"));
        EXPECT_EQ(qobject_cast<QPushButton*>(dialog.Control(1))->text(), QStringLiteral("Restore Now"));
        EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.Control(1))->isDefault());
        EXPECT_EQ(qobject_cast<QPushButton*>(dialog.Control(2))->text(), QStringLiteral("Later"));
        const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("The LAN card's settings were saved to\n") + path
                                         + QStringLiteral("\n\nRestore them on the card now?"));
        test::WhenModal([&] { c.act(dialog); });
        EXPECT_EQ(dialog.exec(), c.result);
    }
}

// "Restore Now" reads the named file; one that is not a backup is refused in
// a message box that names it and says why, before anything is sent. "Later"
// leaves it alone.
TEST_F(MainDialogTest, OfferRestoresOnlyWhenAskedAndRefusesAFileThatIsNotABackup)
{
    char pattern[] = "/tmp/nicfw-offer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/02-00-00-12-34-56_20261213T101500Z.json";
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("{\"format\": \"nicfw-settings-backup\", \"version\": 2}", out);
    std::fclose(out);

    for (const int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        QString offered;
        test::WhenModal([&] {
            auto* offer = qobject_cast<SettingsSavedDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(offer, nullptr);
            offered = offer->findChildren<QLabel*>().value(0)->text();
            qobject_cast<QPushButton*>(offer->Control(answer))->click();
        });
        MessageBoxCloser boxes;
        window.OfferRestore(file);
        EXPECT_TRUE(offered.contains(QString::fromStdString(file))) << offered.toStdString();
        if (answer == 1)
            EXPECT_EQ(boxes.texts, QStringList{QString::fromStdString("Restore Settings: " + file
                                                                      + ": format version 2 is not 1")});
        else
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("; ").toStdString();
    }
    std::remove(file.c_str());
    rmdir(pattern);
}

// "Restore Settings..." lists the backups folder; its "Other file..." opens
// the file dialog on that folder, and the file chosen there is restored.
TEST_F(MainDialogTest, RestoreSettingsItemChoosesAFileInTheBackupsFolder)
{
    const std::string kept = std::getenv("NICFW_STATE_DIR") != nullptr ? std::getenv("NICFW_STATE_DIR") : "";
    ::setenv("NICFW_STATE_DIR", "/tmp/nicfw-ui-state-test", 1);
    QString folder;
    window.SetBackupChooser([&](const QString& shown) {
        folder = shown;
        return QStringLiteral("/tmp/nicfw-ui-state-test/backups/missing.json");
    });
    MessageBoxCloser boxes;
    test::WhenModal([] {
        auto* picker = qobject_cast<BackupPickerDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        picker->OtherFileButton()->click();
    });
    window.ChooseSettingsToRestore();
    if (kept.empty())
        ::unsetenv("NICFW_STATE_DIR");
    else
        ::setenv("NICFW_STATE_DIR", kept.c_str(), 1);
    EXPECT_EQ(folder, QStringLiteral("/tmp/nicfw-ui-state-test/backups"));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(
        QStringLiteral("Restore Settings: /tmp/nicfw-ui-state-test/backups/missing.json: cannot read it")))
        << boxes.texts[0].toStdString();
}

} // namespace
} // namespace nicfw
