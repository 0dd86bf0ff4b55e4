#include "ui/MainDialog.h"

#include "backup/SettingsBackup.h"
#include "config/Startup.h"
#include "history/CardActionEntry.h"
#include "history/HistoryLog.h"
#include "platform/Log.h"
#include "platform/ProgressWindow.h"
#include "protocol/CardParameters.h"
#include "restore/CardRestore.h"
#include "ui/DialogTemplate.h"
#include "ui/Dialogs.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <unistd.h>

#include <cstring>

namespace nicfw {
namespace {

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

MainDialog::MainDialog(QWidget* parent) : QDialog(parent), state_(std::make_unique<MainDialogState>())
{
    setObjectName(QStringLiteral("dialog102"));
    // Title bar with a system menu, no minimize or maximize box: without
    // CustomizeWindowHint the window manager adds the boxes of its own.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setWindowIcon(ToolIcon());
    std::map<int, QWidget*> controls;
    if (const DialogTemplate* dialogTemplate = FindDialogTemplate(kMainTemplate))
        controls = BuildDialog(*this, *dialogTemplate);
    const auto button = [&](int id) { return qobject_cast<QPushButton*>(controls[id]); };
    list_ = qobject_cast<QListWidget*>(controls[kCardListBox]);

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
    // The window is enabled at times inside a run (the 5-second closes, the
    // power-cycle wait); closing it then would leave a card flashed and
    // without its settings.
    if (workflow_.IsRunning() || restoring_)
        return;
    QDialog::done(result);
}

void MainDialog::EndOnSignal(int signal)
{
    signalStatus_ = 128 + signal;
    if (workflow_.IsRunning() || restoring_) {
        LogFailure("ui", "signal %d in the middle of a run: its host changes are undone and the program ends",
                   signal);
        operations_.HostChanges().UndoAndClose();
        if (restoreHost_ != nullptr)
            restoreHost_->HostChanges().UndoAndClose();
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
    if (!about.isEmpty()) {
        systemMenu_ = new QMenu(this);
        systemMenu_->addAction(tr("Close"), this, &QDialog::reject);
        systemMenu_->addSeparator();
        systemMenu_->addAction(about, this, &MainDialog::ShowAboutBox);
        systemMenu_->addAction(tr("Restore Settings..."), this, &MainDialog::ChooseSettingsToRestore);
    }

    RefreshCardList();
    return InitializeDownloadState(*state_) != 0;
}

void MainDialog::RefreshCardList()
{
    nicfw::RefreshCardList(services_, *state_, *this);
}

void MainDialog::RefreshScreen()
{
    workflow_.RefreshScreen();
}

int MainDialog::CurrentSelection()
{
    if (list_ == nullptr)
        return -1;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.front());
}

void MainDialog::ShowCards(const CardTable& table, int count)
{
    if (list_ == nullptr)
        return;
    list_->clear();
    for (int row = 0; row < count && row < kCardTableRows; ++row)
        list_->insertItem(row, QString::fromLatin1(FormatCardListLine(table[row])));
    list_->setCurrentRow(-1);
    list_->clearSelection();
    repaint();
}

void MainDialog::ShowFirmwareVersions()
{
    const int row = CurrentSelection();
    if (row < 0 || row >= kCardTableRows)
        return;
    const CardEntry& entry = state_->cardTable[row];
    const FirmwareDescription& description = state_->description;
    FirmwareVersionDialog dialog(
        QString::fromLatin1(entry.firmwareVersion, strnlen(entry.firmwareVersion, sizeof entry.firmwareVersion)),
        QString::fromLatin1(description.newVersion, strnlen(description.newVersion, sizeof description.newVersion)),
        this);
    dialog.exec();
}

void MainDialog::ShowVersionInformation()
{
    VersionInformationDialog dialog(this);
    dialog.exec();
}

void MainDialog::ShowAboutBox()
{
    AboutDialog dialog(this);
    dialog.exec();
}

namespace {

// The run has ended and told the user how; a history that cannot be written
// is the administrator's business, not a dialog of the run.
void AddToHistory(const HistoryEntry& entry)
{
    std::string error;
    if (!AppendToHistory(entry, error))
        LogFailure("history", "the %s was not added to the history: %s", entry.action.c_str(), error.c_str());
}

} // namespace

void MainDialog::RunFirmwareDownload()
{
    const RecordedDownload recorded = recorder_.Run(workflow_, *state_, *this);
    if (recorded.entry)
        AddToHistory(*recorded.entry);
    if (workflow_.SettingsLeftUnconfirmed() && !state_->settingsBackup.empty())
        OfferRestore(state_->settingsBackup);
}

void MainDialog::OfferRestore(const std::string& backupPath)
{
    SettingsSavedDialog offer(QString::fromStdString(backupPath), this);
    if (offer.exec() == 1)
        RestoreSettingsFrom(backupPath);
}

void MainDialog::ChooseSettingsToRestore()
{
    if (workflow_.IsRunning() || restoring_)
        return;
    const QString folder = QString::fromStdString(BackupsFolderPath(CurrentStateEnvironment()).string());
    const QString chosen = chooseBackup_
        ? chooseBackup_(folder)
        : QFileDialog::getOpenFileName(this, tr("Restore Settings"), folder, tr("Settings backups (*.json)"));
    if (!chosen.isEmpty())
        RestoreSettingsFrom(chosen.toStdString());
}

void MainDialog::RestoreSettingsFrom(const std::string& backupPath)
{
    const BackupRead read = ReadBackupFile(backupPath);
    if (!read.backup) {
        dialogHost_.ShowMessageBox(kRestoreCaption, backupPath + ": " + read.reason);
        return;
    }
    // The dialogs go through the trail for the history, as a download's do.
    trail_.Clear();
    ProgressWindow restoring(DialogId::Restoring, trail_, services_);
    if (!restoring.Open())
        return;
    restoring_ = true;
    trail_.SetMainWindowEnabled(false);
    const char* interfaceName = state_->networkInterface[0] != '\0' ? state_->networkInterface : nullptr;
    const std::optional<CardParameters> card = FindCard(services_, read.backup->macText, interfaceName);
    RestoreHost host(services_, trail_);
    restoreHost_ = &host;
    std::optional<HistoryEntry> entry;
    RestoreResult result = RestoreResult::Unreachable;
    if (card) {
        entry = CardActionEntry(kFaceGui, kHistoryActionRestore, *card, clock_.WallMs());
        entry->backupFile = backupPath;
        const std::int64_t startTick = clock_.TickMs();
        result = host.Restore(state_->hostAddress, *read.backup, *card);
        entry->wallMs = clock_.TickMs() - startTick;
    }
    trail_.SetMainWindowEnabled(true);
    restoring.Close();
    restoring_ = false;
    restoreHost_ = nullptr;
    if (!card)
        trail_.ShowMessageBox(kRestoreCaption, "No LAN card with the MAC address " + read.backup->macText
                                                   + " answered. Nothing was written.");
    else if (result == RestoreResult::Refused)
        trail_.ShowMessageBox(kStartupCaption, kNoHostChangeRightText);
    else if (result == RestoreResult::RouteRefused)
        trail_.ShowMessageBox(kHostChangeRefusalCaption, HostChangeRefusalText(host.Refusal()));
    else
        trail_.RunMessageDialog(result == RestoreResult::Verified ? DialogId::RestoreComplete
                                                                  : DialogId::ParameterError);
    if (entry) {
        entry->result = HistoryResultOf(result);
        entry->dialogs = trail_.Shown();
        entry->endDialog = trail_.LastMessageDialog();
        AddToHistory(*entry);
    }
    RefreshCardList();
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event)
{
    if (systemMenu_ != nullptr)
        systemMenu_->exec(event->globalPos());
}

} // namespace nicfw
