#pragma once

#include "history/DialogTrail.h"
#include "history/DownloadRecorder.h"
#include "platform/Clock.h"
#include "platform/Services.h"
#include "restore/CardRestore.h"
#include "ui/QtDialogHost.h"
#include "ui/QtEventPump.h"
#include "workflow/CardList.h"
#include "workflow/DownloadOperations.h"
#include "workflow/DownloadWorkflow.h"
#include "workflow/MainDialogState.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QListWidget;
class QMenu;

namespace nicfw {

// The main window (template 102): the card list and its five buttons. It
// owns the state of the whole run and the services the core waits with.
class MainDialog : public QDialog, public CardListView {
    Q_OBJECT
public:
    explicit MainDialog(QWidget* parent = nullptr);
    ~MainDialog() override;

    MainDialogState& State() { return *state_; }
    QtDialogHost& Dialogs() { return dialogHost_; }
    Services& PlatformServices() { return services_; }
    QListWidget* CardList() const { return list_; }
    QMenu* SystemMenu() const { return systemMenu_; }

    // Runs once, before the window is first shown.
    bool InitializeMainWindow();
    void RefreshCardList();
    // "Refresh Screen": ignored while a download runs.
    void RefreshScreen();
    void ShowFirmwareVersions();
    void ShowVersionInformation();
    void ShowAboutBox();
    void RunFirmwareDownload();
    // After a run that stored the image but left the settings unconfirmed:
    // dialog 160 names the backup and offers to restore it now.
    void OfferRestore(const std::string& backupPath);
    // "Restore Settings...": a backup chosen in the backups folder.
    void ChooseSettingsToRestore();
    // Puts a backup's settings back on its card under dialog 150; 139 or
    // 138 tell the outcome, a message box why a file or card was refused.
    void RestoreSettingsFrom(const std::string& backupPath);
    // Where "Restore Settings..." gets its file (a file dialog; tests script it).
    void SetBackupChooser(std::function<QString(const QString& folder)> chooser) { chooseBackup_ = std::move(chooser); }

    // CardListView
    int CurrentSelection() override;
    void ShowCards(const CardTable& table, int count) override;

    void setVisible(bool visible) override;
    // "Exit", Enter, Escape and Close: ignored while a download runs.
    void done(int result) override;
    // An end signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) came through the event
    // loop. Idle, the window closes as by Exit; in a run, the run's route
    // helper session ends first (the host is left as found) and the process
    // exits at once. Either way with 128 + `signal`.
    void EndOnSignal(int signal);
    // 128 + the end signal that closed the window, 0 when none did.
    int SignalStatus() const { return signalStatus_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    SystemClock clock_;
    QtEventPump pump_;
    Services services_{clock_, pump_};
    QtDialogHost dialogHost_{*this};
    // Every dialog of a download passes through the trail, for the history.
    DialogTrail trail_{dialogHost_};
    std::unique_ptr<MainDialogState> state_;
    NetworkDownloadOperations operations_{services_, trail_, *this};
    DownloadWorkflow workflow_{services_, trail_, *this, *state_, operations_};
    DownloadRecorder recorder_{clock_, trail_, kFaceGui};
    QListWidget* list_ = nullptr;
    QMenu* systemMenu_ = nullptr;
    bool initialized_ = false;
    // A restore is under way: the window stays open, no second one starts.
    bool restoring_ = false;
    // The restore under way, whose session a signal ends.
    RestoreHost* restoreHost_ = nullptr;
    int signalStatus_ = 0;
    std::function<QString(const QString& folder)> chooseBackup_;
};

} // namespace nicfw
