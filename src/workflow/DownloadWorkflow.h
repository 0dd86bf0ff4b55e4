#pragma once

#include "hostjournal/HostRights.h"
#include "platform/DialogHost.h"
#include "platform/ProgressWindow.h"
#include "platform/Services.h"
#include "workflow/CardList.h"
#include "workflow/DownloadOperations.h"
#include "workflow/MainDialogState.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace nicfw {

// How a run of the download ended, for the faces (the command-line twin
// maps it to its exit codes). The user learns it from the dialogs.
enum class DownloadResult {
    NothingSelected,      // no row selected: nothing shown, nothing changed
    AlreadyRunning,       // a run is active: the click is ignored
    Complete,             // dialog 139: firmware stored, settings restored
    SettingsNotConfirmed, // dialog 138: firmware stored, settings not confirmed
    Refused,              // refused before the card was touched (a message box said why)
    Failed,               // every other end
};

// The message box of a run refused for want of the right to change routes
// has the text kNoHostChangeRightText (hostjournal/HostRights.h).

// The message box of a run whose host change the route helper refused:
// the caption, and the text around the helper's reason.
inline constexpr char kHostChangeRefusalCaption[] = "Route Helper";
std::string HostChangeRefusalText(std::string_view reason);

// The "Firmware Download" button of the main window. The face owns one for
// the life of its window. A run pauses in waits and dialogs with the main
// window enabled at times; a click on "Firmware Download" or "Refresh Screen"
// then is ignored, so the run keeps the table row it read at its start.
class DownloadWorkflow {
public:
    DownloadWorkflow(Services& services, DialogHost& dialogs, CardListView& list, MainDialogState& state,
                     DownloadOperations& operations);
    DownloadWorkflow(const DownloadWorkflow&) = delete;
    DownloadWorkflow& operator=(const DownloadWorkflow&) = delete;

    DownloadResult RunFirmwareDownload();
    // "Refresh Screen": a new discovery, unless a run is active. False when ignored.
    bool RefreshScreen();
    bool IsRunning() const { return running_; }
    // The last run stored the image and ended with dialog 138, or with 145
    // after the transfer: the card may be on its factory settings, and
    // state.settingsBackup can put them back.
    bool SettingsLeftUnconfirmed() const
    {
        return imageStored_ && (lastEndDialog_ == DialogId::ParameterError || lastEndDialog_ == DialogId::DownloadStopped);
    }
    // The firmware version the card reported after the last run's restart;
    // empty when it did not answer (or the run ended before).
    const std::string& RestartedVersion() const { return restartedVersion_; }
    // The tick at which the last run stopped talking to the card: when its
    // end began, before the end's dialogs wait for the user.
    std::int64_t EndedAtTickMs() const { return endedAtTickMs_; }

private:
    enum class ListAfter { Kept, Refreshed };

    DownloadResult Run(int row);
    // Every end: main window enabled, the phase's progress window closed,
    // the end's dialogs in order, the list refreshed where due.
    DownloadResult End(ProgressWindow* phase, std::initializer_list<DialogId> dialogs,
                       ListAfter list = ListAfter::Kept);
    // A refusal before the card was touched: a message box, no dialog of the
    // run's own; `phase` is nullptr when none had opened.
    DownloadResult Refuse(ProgressWindow* phase, std::string_view caption, std::string_view text);
    bool ThreeAttempts(int (DownloadOperations::*operation)(MainDialogState&));
    void EnableMainWindow();
    void DisableMainWindow();
    void NoteEnd();

    Services& services_;
    DialogHost& dialogs_;
    CardListView& list_;
    MainDialogState& state_;
    DownloadOperations& operations_;
    std::string restartedVersion_;
    bool running_ = false;
    bool imageStored_ = false;
    std::optional<DialogId> lastEndDialog_;
    bool mainWindowDisabled_ = false;
    std::int64_t endedAtTickMs_ = 0;
    bool ended_ = false;
};

} // namespace nicfw
