// "Restore Settings..." offscreen: the list of backups that names the cards,
// the question before anything is written, and the way on after a failure,
// against a card that exists only in FakeRestoreSteps.
#include "WindowFakes.h"
#include "protocol/FakeCard.h"
#include "backup/SettingsBackup.h"
#include "ui/Dialogs.h"
#include "ui/MainDialog.h"
#include "ui/RestoreDialogs.h"
#include "ui/UiTestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace nicfw {
namespace {

namespace fs = std::filesystem;

constexpr char kOfficeMac[] = "02-00-00-12-34-56";
constexpr char kLabMac[] = "02-00-00-ab-cd-01";
// Seconds in a day; the four backups below are saved this far apart so that their order by time is
// fixed and known.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kFirstSaved = 1797157500; // 2026-12-13T10:25:00Z

ReplyDatagrams OfficeReplies()
{
    return test::CardSettingsReplies({0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, {10, 77, 1, 20}, "OFFICE-LASER", "1.01");
}

// The same for a second card, so that the picker has backups of two different MACs to sort and
// group.
ReplyDatagrams LabReplies()
{
    return test::CardSettingsReplies({0x02, 0x00, 0x00, 0xab, 0xcd, 0x01}, {192, 168, 1, 20}, "LAB-COLOR", "1.02");
}

using test::BackupsFolder;

// Four backups of two cards, a day apart, and a file that is not one.
struct TwoCards {
    // Declared first because the members below call folder.Add in their initializers, and members
    // are initialized in declaration order.
    BackupsFolder folder;
    // A non-empty last argument is expected back in the "Saved for" column as "download of 2.00";
    // the empty ones are expected as "backup".
    fs::path officeBeforeDownload = folder.Add(OfficeReplies(), kFirstSaved, "2.00");
    fs::path labBackup = folder.Add(LabReplies(), kFirstSaved + kDay, "");
    fs::path officeBackup = folder.Add(OfficeReplies(), kFirstSaved + 2 * kDay, "");
    fs::path labBeforeDownload = folder.Add(LabReplies(), kFirstSaved + 3 * kDay, "2.00");
    // A JSON file that is not a backup lies in the same folder; the picker test expects it to be
    // left out of the list.
    TwoCards() { std::ofstream(folder.Path() / "notes.json") << "{}"; }
};

// Collects the text of every column of one row; used for the header as well as for the backups.
QStringList Row(const QTreeWidgetItem& item)
{
    QStringList texts;
    for (int column = 0; column < item.columnCount(); ++column)
        texts << item.text(column);
    return texts;
}

TEST(BackupPicker, NamesTheCardsNewestFirstWithTheSelectedCardsAhead)
{
    TwoCards cards;
    // Stops the test at once if the folder has no path, since every case below lists it.
    ASSERT_FALSE(cards.folder.Path().empty());
    const QStringList office = {"OFFICE-LASER", "10.77.1.20", kOfficeMac};
    const QStringList lab = {"LAB-COLOR", "192.168.1.20", kLabMac};
    struct Case {
        const char* name;
        std::string selectedMac;
        std::vector<QStringList> rows;
        std::vector<fs::path> files;
        int current; // the row chosen at the start, -1 for none
    };
    // Each expected row is the card's three columns followed by the saved time, the firmware and
    // the "Saved for" text.
    const QStringList labBeforeDownload = lab + QStringList{"2026-12-16T10:25:00Z", "1.02", "download of 2.00"};
    const QStringList officeBackup = office + QStringList{"2026-12-15T10:25:00Z", "1.01", "backup"};
    const QStringList labBackup = lab + QStringList{"2026-12-14T10:25:00Z", "1.02", "backup"};
    const QStringList officeBeforeDownload = office + QStringList{"2026-12-13T10:25:00Z", "1.01", "download of 2.00"};
    // The saves lie at offsets of 3, 2, 1 and 0 days, so newest first is lab-before-download,
    // office backup, lab backup, office-before-download.
    const std::vector<QStringList> newestFirst = {labBeforeDownload, officeBackup, labBackup, officeBeforeDownload};
    const std::vector<fs::path> newestFiles = {cards.labBeforeDownload, cards.officeBackup, cards.labBackup,
                                               cards.officeBeforeDownload};
    // With the office MAC selected, its two backups come first (newest first) and row 0 is
    // current, then the lab's two, newest first. A MAC with no backups gives the same order and no
    // current row as no selection.
    const Case cases[] = {
        {"no card selected", "", newestFirst, newestFiles, -1},
        {"OFFICE-LASER selected", kOfficeMac, {officeBackup, officeBeforeDownload, labBeforeDownload, labBackup},
         {cards.officeBackup, cards.officeBeforeDownload, cards.labBeforeDownload, cards.labBackup}, 0},
        {"a card without backups selected", "02-00-00-00-00-09", newestFirst, newestFiles, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QString::fromStdString(cards.folder.Path().string());
        // Built from the folder as text, the backups ListBackups finds there and the MAC of the
        // selected card.
        BackupPickerDialog picker(folder, ListBackups(cards.folder.Path()), c.selectedMac);
        EXPECT_EQ(picker.windowTitle(), QStringLiteral("Restore Settings"));
        QTreeWidget* list = picker.List();
        EXPECT_EQ(Row(*list->headerItem()), (QStringList{"LAN Card Name", "IP Address", "MAC Address",
                                                          "Saved (UTC)", "Firmware", "Saved for"}));
        // Four rows from four backups and one other file.
        ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(c.rows.size())) << "the file that is no backup is left out";
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            EXPECT_EQ(Row(*list->topLevelItem(i)), c.rows[i]) << "row " << i;
            // Column 0 carries the row's backup path under Qt::UserRole; the path chosen after
            // activation below is expected to be this one.
            EXPECT_EQ(list->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString(), c.files[i].string());
        }
        EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), c.current);
        // Restore is usable only while a row is current.
        EXPECT_EQ(picker.RestoreButton()->isEnabled(), c.current >= 0);

        // The third row, by a double click.
        test::WhenModal([&] { emit list->itemActivated(list->topLevelItem(2), 0); });
        EXPECT_EQ(picker.exec(), QDialog::Accepted);
        EXPECT_EQ(picker.ChosenPath().toStdString(), c.files[2].string());
    }
}

TEST(BackupPicker, OtherFileAsksForAFileAndKeepsTheListWhenNoneIsChosen)
{
    TwoCards cards;
    const QString folder = QString::fromStdString(cards.folder.Path().string());
    BackupPickerDialog picker(folder, ListBackups(cards.folder.Path()), "");
    // The first answer is an empty string, as from a file dialog closed without a file; the second
    // is a path outside the listed folder.
    std::deque<QString> answers = {QString(), QStringLiteral("/media/usb/office.json")};
    int asked = 0;
    // The chooser takes the place of a file dialog and hands out the answers in order, counting
    // each request.
    picker.SetFileChooser([&] {
        ++asked;
        const QString answer = answers.front();
        answers.pop_front();
        return answer;
    });
    bool openAfterNone = false;
    test::WhenModal([&] {
        picker.OtherFileButton()->click();
        // Read between the two clicks, so it shows whether an empty answer closed the picker.
        openAfterNone = picker.isVisible();
        picker.OtherFileButton()->click();
    });
    // The second click's path accepts the picker even though that file is not one of the listed
    // rows.
    EXPECT_EQ(picker.exec(), QDialog::Accepted);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(openAfterNone) << "a file dialog closed without a file leaves the list open";
    EXPECT_EQ(picker.ChosenPath(), QStringLiteral("/media/usb/office.json"));
}

TEST(BackupPicker, AnEmptyFolderSaysSoAndStillOffersAnotherFile)
{
    BackupsFolder empty;
    const QString folder = QString::fromStdString(empty.Path().string());
    // A selected MAC with no backups in an empty folder must still give an empty list and no
    // current row.
    BackupPickerDialog picker(folder, ListBackups(empty.Path()), kOfficeMac);
    EXPECT_EQ(picker.List()->topLevelItemCount(), 0);
    EXPECT_FALSE(picker.RestoreButton()->isEnabled());
    EXPECT_TRUE(picker.OtherFileButton()->isEnabled());
    QStringList labels;
    // The message label is not exposed by the picker, so every label is collected and one must
    // match exactly.
    for (const QLabel* label : picker.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("No backups in ") + folder + QStringLiteral(".")))
        << labels.join(" | ").toStdString();
}

// Answers each dialog that a restore opens with the next step of a script,
// once its own loop runs; progress windows pass.
class DialogScript : public QObject {
public:
    using Step = std::function<void(QDialog&)>;
    // The steps are moved into a deque so that each shown dialog can take the front one.
    explicit DialogScript(std::vector<Step> steps) : steps_(steps.begin(), steps.end())
    {
        // An application-wide filter sees the Show event of every widget. The destructor removes
        // it so that no later test reaches a destroyed script.
        qApp->installEventFilter(this);
    }
    ~DialogScript() override { qApp->removeEventFilter(this); }
    // What each dialog was: its object name, or "dialogN" for a template's.
    QStringList seen;
    // True once every step has been used; tests check it to prove that each expected dialog did
    // open.
    bool Finished() const { return steps_.empty(); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Only modal dialogs other than the main window count, so progress windows and the main
        // window pass unanswered. The filter always returns false, so every Show still happens.
        auto* dialog = qobject_cast<QDialog*>(object);
        if (event->type() != QEvent::Show || dialog == nullptr || !dialog->isModal()
            || qobject_cast<MainDialog*>(dialog) != nullptr)
            return false;
        seen << dialog->objectName();
        if (steps_.empty()) {
            ADD_FAILURE() << "an unexpected dialog: " << dialog->objectName().toStdString();
            // An unlisted dialog is rejected on the next turn of its own loop, so its exec returns
            // instead of waiting forever. QDialog::done is named to reach the base behaviour.
            QTimer::singleShot(0, dialog, [dialog] { dialog->QDialog::done(QDialog::Rejected); });
            return false;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Deferred with the dialog as context so the step runs inside the dialog's exec loop after
        // it is shown, and is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [dialog, step] { step(*dialog); });
        return false;
    }

private:
    std::deque<Step> steps_;
};

// The main window on virtual time, its restore against FakeRestoreSteps and
// its list against steps that never reach a network.
struct RestoringWindow {
    test::FakeClock clock;
    // Built on the clock above; both must exist before the window, which is given their addresses.
    test::VirtualQtPump pump{clock};
    // Declared before the window because the restore factory captures this and hands card to the
    // restore steps; tests read calls back from it afterwards.
    test::FakeRestoreSteps::Script card;
    MainDialog window{MainDialogSeams{&clock, &pump,
                                      [](Services& services, DialogHost& dialogs, CardListView&) {
                                          return std::make_unique<test::InstantDownload>(services, dialogs);
                                      },
                                      [this](Services&, DialogHost&) {
                                          return std::make_unique<test::FakeRestoreSteps>(card);
                                      }}};
};

// The card after a download that ignored its write-back: on factory
// settings at 11.22.33.44.
CardParameters OnFactorySettings()
{
    // Same MAC as the office card, so a look-up of the office backup's MAC finds it, but with a
    // different address and name.
    return test::DecodedReplies(
        test::CardSettingsReplies({0x02, 0x00, 0x00, 0x12, 0x34, 0x56}, {11, 22, 33, 44}, "NICFW-CARD", "2.00"));
}

QStringList Changes(QDialog& dialog)
{
    QStringList lines;
    // Yields no lines when the dialog has no list named "changes".
    if (auto* list = dialog.findChild<QListWidget*>(QStringLiteral("changes"))) {
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
    }
    return lines;
}

QString Text(QDialog& dialog)
{
    QStringList texts;
    // All label texts of the dialog, one per line, in the order findChildren returns them.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    return texts.join('\n');
}

void Click(QPushButton* button)
{
    // A failed ASSERT returns only from Click; the failure is still recorded against the test.
    ASSERT_NE(button, nullptr);
    button->click();
}

// "Restore Settings..." with the card selected: its newest backup, the
// question with what changes, and nothing sent on Cancel; Restore writes
// under dialog 150 and dialog 139 confirms it.
TEST(WindowRestore, AsksWithTheChangesBeforeItWritesAndCancelSendsNothing)
{
    TwoCards cards;
    // The same flow twice: once answered with Cancel, once with Restore.
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "Restore" : "Cancel");
        RestoringWindow w;
        w.card.found = {OnFactorySettings()};
        QString heading;
        QStringList changes;
        bool cancelIsDefault = false;
        // The steps follow the order the dialogs open: picker, question, confirmation 139. On
        // Cancel the third step is never used.
        DialogScript script({
            [&](QDialog& d) {
                auto& picker = dynamic_cast<BackupPickerDialog&>(d);
                // The file of the office card's newest backup, as "Other file..." would give it.
                picker.SetFileChooser([&] { return QString::fromStdString(cards.officeBackup.string()); });
                Click(picker.OtherFileButton());
            },
            [&](QDialog& d) {
                auto& question = dynamic_cast<RestoreQuestionDialog&>(d);
                heading = Text(question);
                changes = Changes(question);
                // Enter triggers the default button, so only Cancel may be default.
                cancelIsDefault = question.CancelButton()->isDefault() && !question.RestoreButton()->isDefault();
                Click(restore ? question.RestoreButton() : question.CancelButton());
            },
            [&](QDialog& d) {
                EXPECT_EQ(d.objectName(), QStringLiteral("dialog139"));
                Click(qobject_cast<QPushButton*>(dynamic_cast<MessageDialog&>(d).Control(1)));
            },
        });
        w.window.ChooseSettingsToRestore();

        EXPECT_TRUE(heading.startsWith(QStringLiteral("Settings of 02-00-00-12-34-56 saved 2026-12-15T10:25:00Z in ")
                                       + QString::fromStdString(cards.officeBackup.string())
                                       + QStringLiteral(", for the card now at 11.22.33.44:")))
            << heading.toStdString();
        EXPECT_TRUE(heading.endsWith(QStringLiteral("Write these settings to the card?"))) << heading.toStdString();
        EXPECT_TRUE(changes.contains(QStringLiteral("ipAddress: 11.22.33.44 -> 10.77.1.20")))
            << changes.join(" | ").toStdString();
        EXPECT_TRUE(changes.contains(QStringLiteral("cardName: NICFW-CARD -> OFFICE-LASER")));
        EXPECT_TRUE(cancelIsDefault) << "Enter never writes by accident";
        // Before the question, the right is checked and the card is looked up by the backup's MAC.
        // A Restore call is only expected after Restore was clicked.
        const std::vector<std::string> before = {"CheckHostChangeRight", std::string("FindByMac ") + kOfficeMac};
        std::vector<std::string> expected = before;
        if (restore)
            expected.push_back(std::string("Restore ") + kOfficeMac);
        EXPECT_EQ(w.card.calls, expected);
        // Finished is expected only in the Restore pass, where confirmation 139 consumes the last
        // step.
        EXPECT_EQ(script.Finished(), restore) << script.seen.join(", ").toStdString();
    }
}

// After a restore that was not confirmed (dialog 138), the window names the
// card as its backup does, says where it answers now and offers "Try
// Again", which asks again and writes again.
TEST(WindowRestore, AFailureNamesTheCardWhereItAnswersAndTriesAgain)
{
    TwoCards cards;
    RestoringWindow w;
    w.card.found = {OnFactorySettings()};
    // The first write ends unconfirmed and the repeated one confirmed, giving message 138 and then
    // 139.
    w.card.results = {RestoreResult::NotVerified, RestoreResult::Verified};
    QString failure;
    // Builds a step that clicks the given control of a MessageDialog.
    const auto answer = [](int button) {
        return [button](QDialog& d) { Click(qobject_cast<QPushButton*>(dynamic_cast<MessageDialog&>(d).Control(button))); };
    };
    const auto restore = [](QDialog& d) { Click(dynamic_cast<RestoreQuestionDialog&>(d).RestoreButton()); };
    DialogScript script({
        restore,
        answer(1), // 138
        [&](QDialog& d) {
            auto& failed = dynamic_cast<RestoreFailedDialog&>(d);
            failure = Text(failed);
            EXPECT_EQ(failed.TryAgainButton()->text(), QStringLiteral("Try Again"));
            EXPECT_TRUE(failed.TryAgainButton()->isDefault());
            Click(failed.TryAgainButton());
        },
        restore,
        answer(1), // 139
    });
    // Starting from a path skips the picker, so the first dialog is the question.
    w.window.RestoreSettingsFrom(cards.officeBeforeDownload.string());

    EXPECT_EQ(script.seen, (QStringList{"restoreQuestion", "dialog138", "restoreFailed", "restoreQuestion",
                                         "dialog139"}));
    EXPECT_EQ(failure.toStdString(),
              "The settings of OFFICE-LASER (02-00-00-12-34-56) were written but not confirmed. It answers now at "
              "11.22.33.44 as NICFW-CARD.");
    const std::string find = std::string("FindByMac ") + kOfficeMac;
    const std::string write = std::string("Restore ") + kOfficeMac;
    // After the unconfirmed write the card is looked up once more, which gives the "answers now"
    // part of the failure text. Try Again then repeats the check, look-up and write.
    EXPECT_EQ(w.card.calls, (std::vector<std::string>{"CheckHostChangeRight", find, write, find,
                                                      "CheckHostChangeRight", find, write}));
}

// A card that does not answer: nothing is asked or written, and the window
// says so with the card's name and "Try Again"; "Close" ends it.
TEST(WindowRestore, ACardThatDoesNotAnswerIsNamedAndNothingIsWritten)
{
    // No found card is set, so the look-up finds nothing and no question opens.
    TwoCards cards;
    RestoringWindow w;
    QString failure;
    DialogScript script({
        [&](QDialog& d) {
            auto& failed = dynamic_cast<RestoreFailedDialog&>(d);
            failure = Text(failed);
            Click(failed.CloseButton());
        },
    });
    w.window.RestoreSettingsFrom(cards.labBackup.string());
    EXPECT_TRUE(script.Finished());
    // Name and MAC come from the backup file; the card itself was never reached.
    EXPECT_EQ(failure.toStdString(),
              "LAB-COLOR (02-00-00-ab-cd-01) did not answer. Nothing was written. It does not answer now.");
    const std::string find = std::string("FindByMac ") + kLabMac;
    // Two look-ups: one before writing and one to say whether it answers now.
    EXPECT_EQ(w.card.calls, (std::vector<std::string>{"CheckHostChangeRight", find, find}));
}

// Without the right to change routes the refusal comes first, before the
// card is looked for or any window opens.
TEST(WindowRestore, WithoutTheRightTheRefusalComesFirst)
{
    TwoCards cards;
    RestoringWindow w;
    // Without the right, only the refusal opens, and it is simply accepted.
    w.card.right = false;
    w.card.found = {OnFactorySettings()};
    QString box;
    DialogScript script({
        [&](QDialog& d) {
            box = Text(d);
            d.accept();
        },
    });
    w.window.RestoreSettingsFrom(cards.officeBackup.string());
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(box.contains(QStringLiteral("add yourself to the group nicfw, then log out and in again")))
        << box.toStdString();
    // The card script sees only the check of the right; no look-up or write follows.
    EXPECT_EQ(w.card.calls, (std::vector<std::string>{"CheckHostChangeRight"}));
}

} // namespace
} // namespace nicfw
