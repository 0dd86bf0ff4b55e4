/*
 * Runs the tool's main window: it builds it from template 102, fills the card list from discovery,
 * and starts downloads, diagnosis, version boxes and settings restores from its buttons and
 * context menu. The clock, event pump, download operations, restore steps and diagnosis host come
 * from MainDialogSeams, or from system defaults where a seam is empty. A download goes through
 * recorder_ and workflow_; a restore goes through RestoreOnce, which reads a backup, finds the
 * card by MAC, asks before sending and loops on retry. Both add a history entry. During a run,
 * closing and most commands return at once, and a signal undoes host changes before exiting.
 */
#include "ui/MainDialog.h"

#include "backup/SettingsBackup.h"
#include "config/Startup.h"
#include "doctor/SystemDoctorHost.h"
#include "history/CardActionEntry.h"
#include "history/HistoryEntry.h"
#include "history/HistoryLog.h"
#include "platform/FixedText.h"
#include "platform/Log.h"
#include "platform/ProgressWindow.h"
#include "protocol/CardParameters.h"
#include "protocol/CardTable.h"
#include "protocol/Datagram.h"
#include "restore/CardRestore.h"
#include "ui/DiagnoseDialog.h"
#include "ui/DialogTemplate.h"
#include "ui/Dialogs.h"
#include "ui/RestoreDialogs.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <unistd.h>

#include <cstring>

namespace nicfw {
namespace {

// Template number, resource string number and control ids of the main window.
constexpr int kMainTemplate = 102;
constexpr int kAboutString = 101;
constexpr char kRestoreCaption[] = "Restore Settings";
constexpr int kExitButton = 1;
constexpr int kAboutFirmwareButton = 1001;
constexpr int kDownloadButton = 1002;
constexpr int kRefreshButton = 1026;
constexpr int kAboutUtilityButton = 1034;
constexpr int kCardListBox = 1000;

} // namespace

MainDialog::MainDialog(QWidget* parent) : MainDialog(MainDialogSeams{}, parent) {}

// Each member uses ones set before it (services_ takes clock_, operations_ takes services_ and
// trail_, workflow_ takes state_ and operations_), which holds only while the class declares them
// in this order.
MainDialog::MainDialog(MainDialogSeams seams, QWidget* parent)
    : QDialog(parent),
      clock_(seams.clock != nullptr ? *seams.clock : systemClock_),
      services_{clock_, seams.pump != nullptr ? *seams.pump : qtPump_, seams.trace},
      state_(std::make_unique<MainDialogState>()),
      operations_(seams.downloadOperations
                      ? seams.downloadOperations(services_, trail_, *this)
                      : std::make_unique<NetworkDownloadOperations>(services_, trail_, *this)),
      workflow_(services_, trail_, *this, *state_, *operations_),
      recorder_(clock_, trail_, kFaceGui),
      makeRestoreSteps_(seams.restoreSteps ? std::move(seams.restoreSteps)
                                           : [](Services& services, DialogHost& dialogs) -> std::unique_ptr<RestoreSteps> {
                                                 return std::make_unique<RestoreHost>(services, dialogs);
                                             }),
      makeDoctorHost_(seams.doctorHost ? std::move(seams.doctorHost)
                                       : [](Services& services) -> std::unique_ptr<DoctorHost> {
                                             return std::make_unique<SystemDoctorHost>(services);
                                         })
{
    setObjectName(QStringLiteral("dialog102"));
    // Title bar with a system menu, no minimize or maximize box: without
    // CustomizeWindowHint the window manager adds the boxes of its own.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setWindowIcon(ToolIcon());
    // Stays empty when template 102 is missing; operator[] then inserts nullptr for each id, so no
    // button is connected and list_ stays null, which the list methods check.
    std::map<int, QWidget*> controls;
    if (const DialogTemplate* dialogTemplate = FindDialogTemplate(kMainTemplate))
        controls = BuildDialog(*this, *dialogTemplate);
    const auto button = [&](int id) { return qobject_cast<QPushButton*>(controls[id]); };
    list_ = qobject_cast<QListWidget*>(controls[kCardListBox]);

    // Exit accepts through done, so it too is refused during a run.
    if (auto* exit = button(kExitButton))
        connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    if (auto* about = button(kAboutFirmwareButton))
        connect(about, &QPushButton::clicked, this, &MainDialog::ShowFirmwareVersions);
    if (auto* download = button(kDownloadButton))
        connect(download, &QPushButton::clicked, this, &MainDialog::RunFirmwareDownload);
    if (auto* refresh = button(kRefreshButton))
        connect(refresh, &QPushButton::clicked, this, &MainDialog::RefreshScreen);
    if (auto* version = button(kAboutUtilityButton))
        connect(version, &QPushButton::clicked, this, &MainDialog::ShowVersionInformation);
}

MainDialog::~MainDialog() = default;

void MainDialog::setVisible(bool visible)
{
    // The toolkit's initialisation hook: runs while the window is being
    // created, so the first discovery ends before it is first painted.
    const bool first = visible && !initialized_;
    // initialized_ makes this happen on the first show only, not on later hides and shows.
    if (first) {
        initialized_ = true;
        InitializeMainWindow();
    }
    QDialog::setVisible(visible);
    // Centred again now that the frame is known.
    if (first)
        CentreOver(*this, parentWidget());
}

void MainDialog::done(int result)
{
    // Closing the window in a run would leave a card flashed and without its settings.
    if (RunActive())
        return;
    QDialog::done(result);
}

void MainDialog::EndOnSignal(int signal)
{
    // Shell-style status, e.g. SIGTERM (15) gives 143.
    signalStatus_ = 128 + signal;
    if (RunActive()) {
        LogFailure("ui", "signal %d in the middle of a run: its host changes are undone and the program ends",
                   signal);
        // Undoes the download's host changes first, then those of a restore in progress;
        // restoreSteps_ is non-null only inside RestoreOnce.
        operations_->UndoHostChangesAndClose();
        if (restoreSteps_ != nullptr)
            restoreSteps_->UndoAndClose();
        // The run cannot be finished or unwound from here; the card's backup
        // holds its settings.
        _exit(signalStatus_);
    }
    QDialog::done(QDialog::Rejected);
}

bool MainDialog::InitializeMainWindow()
{
    CentreOver(*this, parentWidget());

    // Linux has no system menu to extend: the About item goes into the
    // window's context menu, after the usual Close and a separator.
    const QString about = LoadResourceString(kAboutString);
    // With an empty About string systemMenu_ stays null, and the context menu, with its restore
    // and diagnose items, never appears.
    if (!about.isEmpty()) {
        systemMenu_ = new QMenu(this);
        systemMenu_->addAction(tr("Close"), this, &QDialog::reject);
        systemMenu_->addSeparator();
        systemMenu_->addAction(about, this, &MainDialog::ShowAboutBox);
        systemMenu_->addAction(tr("Restore Settings..."), this, &MainDialog::ChooseSettingsToRestore);
        systemMenu_->addAction(tr("Diagnose..."), this, &MainDialog::ShowDiagnosis);
    }

    // Discovery runs here, before the window is first painted.
    RefreshCardList();
    return InitializeDownloadState(*state_) != 0;
}

void MainDialog::RefreshCardList()
{
    operations_->RefreshCardList(*state_);
}

void MainDialog::RefreshScreen()
{
    if (RunActive())
        return;
    workflow_.RefreshScreen();
}

int MainDialog::CurrentSelection()
{
    if (list_ == nullptr)
        return -1;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // The row of the first selected item, or -1 with no list or no selection.
    return selected.isEmpty() ? -1 : list_->row(selected.front());
}

void MainDialog::ShowCards(const CardTable& table, int count)
{
    if (list_ == nullptr)
        return;
    list_->clear();
    // At most kCardTableRows lines, whatever count says.
    for (int row = 0; row < count && row < kCardTableRows; ++row)
        list_->insertItem(row, QString::fromLatin1(FormatCardListLine(table[row])));
    // Failed cards wait at 11.22.33.44; several there cannot be listed, but
    // each can be restored from its backup. A line that cannot be selected.
    const DiscoveryNotes& notes = state_->discoveryNotes;
    // Goes only as far as the shorter of the two vectors, and only entries at TemporaryAddress add
    // a line.
    for (std::size_t i = 0; i < notes.conflictingAddresses.size() && i < notes.conflictingCounts.size(); ++i) {
        if (notes.conflictingAddresses[i] != TemporaryAddress)
            continue;
        auto* shared = new QListWidgetItem(
            QStringLiteral("11.22.33.44 (shared by %1 cards: restore each from its backup)")
                .arg(notes.conflictingCounts[i]));
        // Without flags the line cannot be selected, so CurrentSelection never returns its row.
        shared->setFlags(Qt::NoItemFlags);
        list_->addItem(shared);
    }
    // No row starts selected, so the version and restore commands need a fresh choice after each
    // refresh.
    list_->setCurrentRow(-1);
    list_->clearSelection();
    // repaint, not update, paints at once, even if the caller keeps the event loop busy
    // afterwards.
    repaint();
}

void MainDialog::ShowFirmwareVersions()
{
    if (RunActive())
        return;
    const int row = CurrentSelection();
    // Without a selected card row the command does nothing.
    if (row < 0 || row >= kCardTableRows)
        return;
    const CardEntry& entry = state_->cardTable[row];
    const FirmwareDescription& description = state_->description;
    // strnlen stops at the field's size, so a fixed-width field without a terminating NUL is still
    // read within bounds.
    FirmwareVersionDialog dialog(
        QString::fromLatin1(entry.firmwareVersion, strnlen(entry.firmwareVersion, sizeof entry.firmwareVersion)),
        QString::fromLatin1(description.newVersion, strnlen(description.newVersion, sizeof description.newVersion)),
        this);
    dialog.exec();
}

void MainDialog::ShowVersionInformation()
{
    if (RunActive())
        return;
    VersionInformationDialog dialog(this);
    dialog.exec();
}

void MainDialog::ShowAboutBox()
{
    if (RunActive())
        return;
    AboutDialog dialog(this);
    dialog.exec();
}

void MainDialog::ShowDiagnosis()
{
    if (RunActive())
        return;
    // A new doctor host for each diagnosis, destroyed when the dialog closes.
    const std::unique_ptr<DoctorHost> host = makeDoctorHost_(services_);
    DiagnoseDialog dialog(*host, std::string(FieldText(state_->networkInterface)), this);
    dialog.exec();
}

namespace {

// The run has ended and told the user how; a history that cannot be written
// is the administrator's business, not a dialog of the run.
void AddToHistory(const HistoryEntry& entry)
{
    std::string error;
    // A failure is only logged; the run's outcome stays as it was.
    if (!AppendToHistory(entry, error))
        LogFailure("history", "the %s was not added to the history: %s", entry.action.c_str(), error.c_str());
}

} // namespace

void MainDialog::RunFirmwareDownload()
{
    // Also during a restore, whose window is enabled while dialog 150 has its 5 seconds.
    if (RunActive())
        return;
    // recorder_ wraps the workflow and returns the history entry, if any, that this download
    // produced.
    const RecordedDownload recorded = recorder_.Run(workflow_, *state_, *this);
    if (recorded.entry)
        AddToHistory(*recorded.entry);
    // The restore offer comes only when the download left the card's settings unconfirmed and a
    // backup path was recorded.
    if (workflow_.SettingsLeftUnconfirmed() && !state_->settingsBackup.empty())
        OfferRestore(state_->settingsBackup);
}

void MainDialog::OfferRestore(const std::string& backupPath)
{
    SettingsSavedDialog offer(QString::fromStdString(backupPath), this);
    // Result 1 is "Restore Now"; 2 (Later or Escape) leaves the backup for later.
    if (offer.exec() == 1)
        RestoreSettingsFrom(backupPath);
}

void MainDialog::ChooseSettingsToRestore()
{
    if (RunActive())
        return;
    const std::filesystem::path folder = BackupsFolderPath(CurrentStateEnvironment());
    const QString folderText = QString::fromStdString(folder.string());
    const int row = CurrentSelection();
    // The selected card's MAC, or empty with no card row selected, passed to the picker.
    const std::string selectedMac =
        row >= 0 && row < kCardTableRows ? std::string(FieldText(state_->cardTable[row].macText)) : std::string();
    BackupPickerDialog picker(folderText, ListBackups(folder), selectedMac, this);
    // The picker's browse action uses the chooseBackup_ seam when set, else a file dialog opened
    // in the backups folder and filtered to .json files.
    picker.SetFileChooser([this, folderText] {
        return chooseBackup_ ? chooseBackup_(folderText)
                             : QFileDialog::getOpenFileName(this, tr("Restore Settings"), folderText,
                                                            tr("Settings backups (*.json)"));
    });
    // A cancelled picker or an empty choice does nothing.
    if (picker.exec() == QDialog::Accepted && !picker.ChosenPath().isEmpty())
        RestoreSettingsFrom(picker.ChosenPath().toStdString());
}

void MainDialog::RestoreSettingsFrom(const std::string& backupPath)
{
    if (RunActive())
        return;
    // Each pass reads the file again and runs a whole restore; the loop stops at the first Done.
    while (RestoreOnce(backupPath) == RestoreEnd::TryAgain) {
    }
    // The list is rebuilt so it shows the cards as they answer after the restore.
    RefreshCardList();
}

std::optional<CardParameters> MainDialog::FindBackupsCard(RestoreSteps& steps, const SettingsBackup& backup)
{
    // An empty interface name is passed as nullptr.
    const char* interfaceName = state_->networkInterface[0] != '\0' ? state_->networkInterface : nullptr;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The main window is disabled and the wait cursor shown only for the search; both are undone
    // before returning.
    trail_.SetMainWindowEnabled(false);
    char savedAddress[20];
    FormatIpText(backup.settings.ipAddress, savedAddress);
    std::optional<CardParameters> card = steps.FindByMac(backup.macText, interfaceName, state_->hostAddress, savedAddress);
    trail_.SetMainWindowEnabled(true);
    QApplication::restoreOverrideCursor();
    return card;
}

MainDialog::RestoreEnd MainDialog::RestoreOnce(const std::string& backupPath)
{
    const BackupRead read = ReadBackupFile(backupPath);
    // A backup that cannot be read is reported with its reason and ends the restore with no retry
    // offer.
    if (!read.backup) {
        dialogHost_.ShowMessageBox(kRestoreCaption, backupPath + ": " + read.reason);
        return RestoreEnd::Done;
    }
    const SettingsBackup& backup = *read.backup;
    // restoring_ and restoreSteps_ mark a restore in progress; EndOnSignal undoes its host changes
    // through restoreSteps_.
    restoring_ = true;
    const std::unique_ptr<RestoreSteps> steps = makeRestoreSteps_(services_, trail_);
    restoreSteps_ = steps.get();
    // Ended clears both on every return; declared after steps, it is destroyed first, so
    // restoreSteps_ never points at destroyed steps.
    struct Ended {
        MainDialog& window;
        ~Ended()
        {
            window.restoring_ = false;
            window.restoreSteps_ = nullptr;
        }
    } ended{*this};

    // As a download: a refusal comes before anything else, and it is kept.
    if (!steps->CheckHostChangeRight()) {
        // The refusal is recorded from the backup's own settings, since no card has been looked
        // for yet.
        HistoryEntry entry = CardActionEntry(kFaceGui, kHistoryActionRestore, backup.settings, clock_.WallMs());
        entry.backupFile = backupPath;
        entry.result = HistoryResultOf(RestoreResult::Refused);
        AddToHistory(entry);
        trail_.ShowMessageBox(kStartupCaption, kNoHostChangeRightText);
        return RestoreEnd::Done;
    }
    const std::optional<CardParameters> card = FindBackupsCard(*steps, backup);
    // A card not found by its MAC goes straight to the retry offer.
    if (!card)
        return OfferRetry(*steps, backup, RestoreFailure::NotFound);

    // Nothing is sent before the user has seen what changes and said yes.
    QStringList changes;
    for (const FieldChange& change : SettingsChanges(*card, WriteBackRecord(backup)))
        changes << QString::fromStdString(RestoreChangeLine(change));
    // With no differences the question still appears, with a line saying so, and the user can
    // still go on.
    if (changes.isEmpty())
        changes << QString::fromLatin1(kRestoreNothingChanges);
    RestoreQuestionDialog question(QString::fromStdString(RestorePlanHeading(backupPath, backup, *card)), changes,
                                   this);
    // Anything but Accepted ends without sending and without a history entry.
    if (question.exec() != QDialog::Accepted)
        return RestoreEnd::Done;

    // The dialogs go through the trail for the history, as a download's do.
    trail_.Clear();
    ProgressWindow restoring(DialogId::Restoring, trail_, services_);
    // If the progress window cannot open, nothing is sent.
    if (!restoring.Open())
        return RestoreEnd::Done;
    trail_.SetMainWindowEnabled(false);
    HistoryEntry entry = CardActionEntry(kFaceGui, kHistoryActionRestore, *card, clock_.WallMs());
    // Fields known from the backup are added to the entry built from the found card.
    KnownFromBackup(entry, backup.settings);
    entry.backupFile = backupPath;
    const std::int64_t startTick = clock_.TickMs();
    const RestoreResult result = steps->Restore(state_->hostAddress, backup, *card);
    entry.wallMs = clock_.TickMs() - startTick;
    trail_.SetMainWindowEnabled(true);
    restoring.Close();
    // Refusals get their message boxes; any other result ends with dialog 139 when verified and
    // dialog 138 otherwise.
    if (result == RestoreResult::Refused)
        trail_.ShowMessageBox(kStartupCaption, kNoHostChangeRightText);
    else if (result == RestoreResult::RouteRefused)
        trail_.ShowMessageBox(kHostChangeRefusalCaption, HostChangeRefusalText(steps->Refusal()));
    else
        trail_.RunMessageDialog(result == RestoreResult::Verified ? DialogId::RestoreComplete
                                                                  : DialogId::ParameterError);
    // The entry is written before any retry offer, so each attempt leaves its own entry.
    entry.result = HistoryResultOf(result);
    entry.dialogs = trail_.Shown();
    entry.endDialog = trail_.LastMessageDialog();
    AddToHistory(entry);
    // Only NotVerified and Unreachable may be tried again; refusals and success end the loop.
    if (result == RestoreResult::NotVerified)
        return OfferRetry(*steps, backup, RestoreFailure::NotVerified);
    if (result == RestoreResult::Unreachable)
        return OfferRetry(*steps, backup, RestoreFailure::Unreachable);
    return RestoreEnd::Done;
}

MainDialog::RestoreEnd MainDialog::OfferRetry(RestoreSteps& steps, const SettingsBackup& backup,
                                              RestoreFailure failure)
{
    // Where the card answers now, so that the user can tell it in the list.
    const std::optional<CardParameters> now = FindBackupsCard(steps, backup);
    RestoreFailedDialog dialog(QString::fromStdString(RestoreFailureText(backup, failure, now)), this);
    // Accepted means try again; RestoreSettingsFrom then starts over from reading the file.
    return dialog.exec() == QDialog::Accepted ? RestoreEnd::TryAgain : RestoreEnd::Done;
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event)
{
    // Not exec(): its loop would hold a run that waits under it.
    if (systemMenu_ != nullptr)
        systemMenu_->popup(event->globalPos());
}

} // namespace nicfw
