#pragma once

#include "doctor/DoctorHost.h"
#include "history/DialogTrail.h"
#include "history/DownloadRecorder.h"
#include "platform/Clock.h"
#include "platform/Services.h"
#include "restore/CardRestore.h"
#include "restore/RestorePlan.h"
#include "trace/TracedDialogs.h"
#include "ui/QtDialogHost.h"
#include "ui/QtEventPump.h"
#include "workflow/CardList.h"
#include "workflow/DownloadOperations.h"
#include "workflow/DownloadWorkflow.h"
#include "workflow/MainDialogState.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QListWidget;
class QMenu;

namespace nicfw {

// What the main window takes from outside the process. Left empty, the
// system's clock, Qt's event loop and the real network; tests give virtual
// time and fakes.
struct MainDialogSeams {
    Clock* clock = nullptr;
    EventPump* pump = nullptr;
    std::function<std::unique_ptr<DownloadOperations>(Services&, DialogHost&, CardListView&)> downloadOperations;
    std::function<std::unique_ptr<RestoreSteps>(Services&, DialogHost&)> restoreSteps;
    // Where the traffic, dialogs and host changes are recorded (--trace).
    TraceSink* trace = nullptr;
    // What "Diagnose..." looks at; empty: this host.
    std::function<std::unique_ptr<DoctorHost>(Services&)> doctorHost = {};
};

// The main window (template 102): the card list and its five buttons. It
// owns the state of the whole run and the services the core waits with.
class MainDialog : public QDialog, public CardListView {
    Q_OBJECT
public:
    explicit MainDialog(QWidget* parent = nullptr);
    explicit MainDialog(MainDialogSeams seams, QWidget* parent = nullptr);
    ~MainDialog() override;

    MainDialogState& State() { return *state_; }
    QtDialogHost& Dialogs() { return dialogHost_; }
    Services& PlatformServices() { return services_; }
    QListWidget* CardList() const { return list_; }
    QMenu* SystemMenu() const { return systemMenu_; }

    // Runs once, before the window is first shown.
    bool InitializeMainWindow();
    void RefreshCardList();
    // A download or a restore is under way, from its start until its end
    // dialog is closed. The window stays enabled at times inside one (the
    // 5-second closes, the power-cycle wait), and a modal box opened then
    // would hold the run until it is closed: every command of the window is
    // ignored meanwhile.
    bool RunActive() const { return workflow_.IsRunning() || restoring_; }
    // "Refresh Screen": ignored during a run.
    void RefreshScreen();
    // "About Firmware", "About Utility" and the menu's About: ignored during a run.
    void ShowFirmwareVersions();
    void ShowVersionInformation();
    void ShowAboutBox();
    // "Diagnose...": the checks of nicfw-cli doctor, in a dialog. Ignored during a run.
    void ShowDiagnosis();
    void RunFirmwareDownload();
    // After a run that stored the image but left the settings unconfirmed:
    // dialog 160 names the backup and offers to restore it now.
    void OfferRestore(const std::string& backupPath);
    // "Restore Settings...": the backups that name their cards, or another file.
    void ChooseSettingsToRestore();
    // Puts a backup's settings back on its card: the card found by its MAC,
    // the changes listed and asked for, then the write under dialog 150; 139
    // or 138 tell the outcome, and after a failure the card, where it answers
    // now and "Try Again". A message box says why a file or a run was refused.
    void RestoreSettingsFrom(const std::string& backupPath);
    // Where "Other file..." of the backups list gets its file (a file dialog;
    // tests script it).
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
    enum class RestoreEnd { Done, TryAgain };
    RestoreEnd RestoreOnce(const std::string& backupPath);
    // The card with the backup's MAC, wherever it answers now, found under
    // a wait cursor with the window disabled.
    std::optional<CardParameters> FindBackupsCard(RestoreSteps& steps, const SettingsBackup& backup);
    RestoreEnd OfferRetry(RestoreSteps& steps, const SettingsBackup& backup, RestoreFailure failure);

    SystemClock systemClock_;
    QtEventPump qtPump_;
    Clock& clock_;
    Services services_;
    QtDialogHost dialogHost_{*this};
    TracedDialogs tracedDialogs_{dialogHost_, services_.trace};
    // Every dialog of a download passes through the trail, for the history.
    DialogTrail trail_{tracedDialogs_};
    std::unique_ptr<MainDialogState> state_;
    std::unique_ptr<DownloadOperations> operations_;
    DownloadWorkflow workflow_;
    DownloadRecorder recorder_;
    std::function<std::unique_ptr<RestoreSteps>(Services&, DialogHost&)> makeRestoreSteps_;
    std::function<std::unique_ptr<DoctorHost>(Services&)> makeDoctorHost_;
    QListWidget* list_ = nullptr;
    QMenu* systemMenu_ = nullptr;
    bool initialized_ = false;
    // A restore is under way: the window stays open, no second one starts.
    bool restoring_ = false;
    // The restore under way, whose session a signal ends.
    RestoreSteps* restoreSteps_ = nullptr;
    int signalStatus_ = 0;
    std::function<QString(const QString& folder)> chooseBackup_;
};

} // namespace nicfw
