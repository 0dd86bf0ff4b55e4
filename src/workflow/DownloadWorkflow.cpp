/*
 * Runs one firmware download as a fixed sequence over DownloadOperations. First come the checks,
 * which touch nothing: the host-change right, the old version, the image and the route. Then the
 * card's settings are read, matched and backed up, after which the card is reset, the image
 * uploaded, the restart awaited and the settings written back and verified. Each phase opens its
 * own ProgressWindow and disables the main window. Each exit after a window opened goes through
 * End or Refuse, which note the end time, enable the window, close the phase and show the ending's
 * dialogs. RunFirmwareDownload wraps Run with the running_ guard and a per-run reset, and undoes
 * the host changes after Run, whichever way it ended.
 */
#include "workflow/DownloadWorkflow.h"

#include "backup/SettingsBackup.h"
#include "config/Startup.h"
#include "platform/FixedText.h"
#include "hostnet/CardRoutes.h"
#include "platform/Wait.h"
#include "protocol/Datagram.h"
#include "protocol/ResetNic.h"

#include <cstring>
#include <string_view>

namespace nicfw {
namespace {

// ThreeAttempts calls ReadCardSettings and ResetNic up to this many times each.
constexpr int kAttempts = 3;
// Seconds waited after the upload before the card is looked for again.
constexpr int kRestartSeconds = 20;
// Seconds waited after the settings write before they are verified.
constexpr int kSettleSeconds = 5;

// Only the last dialog of an ending decides the result: {ResponseError, ParameterError} gives
// SettingsNotConfirmed, because ParameterError comes last.
DownloadResult ResultOf(DialogId lastDialog)
{
    switch (lastDialog) {
    case DialogId::RestoreComplete:
        return DownloadResult::Complete;
    case DialogId::ParameterError:
        return DownloadResult::SettingsNotConfirmed;
    default:
        return DownloadResult::Failed;
    }
}

} // namespace

std::string HostChangeRefusalText(std::string_view reason)
{
    return "The route helper refused a change of this host's routes: " + std::string(reason)
        + ". Nothing was sent to the card.";
}

DownloadWorkflow::DownloadWorkflow(Services& services, DialogHost& dialogs, CardListView& list,
                                   MainDialogState& state, DownloadOperations& operations)
    : services_(services), dialogs_(dialogs), list_(list), state_(state), operations_(operations)
{
}

DownloadResult DownloadWorkflow::RunFirmwareDownload()
{
    // The main window is enabled during some waits, so a second click can arrive mid-run; it
    // returns without touching any state of the run.
    if (running_)
        return DownloadResult::AlreadyRunning;
    // Checked before anything is reset, so a click with no selection leaves the previous run's
    // results readable.
    const int row = list_.CurrentSelection();
    if (row < 0 || row >= kCardTableRows)
        return DownloadResult::NothingSelected;
    running_ = true;
    // Cleared per run so that RestartedVersion and SettingsLeftUnconfirmed describe only this run,
    // and so that NoteEnd takes this run's tick.
    restartedVersion_.clear();
    imageStored_ = false;
    lastEndDialog_.reset();
    state_.settingsBackup.clear();
    ended_ = false;
    const DownloadResult result = Run(row);
    // Ends that return from Run without End or Refuse, such as a progress window that fails to
    // open, get their end tick here; otherwise ended_ is already set and this call keeps the
    // earlier tick.
    NoteEnd();
    operations_.UndoHostChanges();
    // Whatever path Run took, the main window is left enabled before running_ drops.
    EnableMainWindow();
    running_ = false;
    return result;
}

bool DownloadWorkflow::RefreshScreen()
{
    if (running_)
        return false;
    // Runs a fresh discovery into state_.cardTable and the list view.
    operations_.RefreshCardList(state_);
    return true;
}

DownloadResult DownloadWorkflow::Run(int row)
{
    // A copy of the row, so the MAC, address and version this run uses stay those of the start
    // even when End's refresh rewrites cardTable.
    const CardEntry card = state_.cardTable[row];

    // Known at once, and no window can help with it: refused before any
    // progress window opens.
    if (!operations_.CheckHostChangeRight())
        return Refuse(nullptr, kStartupCaption, kNoHostChangeRightText);

    ProgressWindow gathering(DialogId::GettingInformation, dialogs_, services_);
    if (!gathering.Open())
        return DownloadResult::Failed;
    DisableMainWindow();
    // From here on, the operations address the card by selectedAddress, taken from the row's IP
    // text.
    CopyText(state_.selectedAddress, card.ipText);

    if (!operations_.CheckOldVersion(card.firmwareVersion))
        return End(&gathering, {DialogId::CannotDownload});
    // Read whole before the card is touched: a missing or empty image would
    // otherwise be stored as the card's firmware after its settings are gone.
    FirmwareImage image;
    if (!operations_.ReadFirmwareImage(state_, image))
        return End(&gathering, {DialogId::DownloadStopped});
    // PrepareCardRoute gives 1 to go on and 2 for a failed command; any other value is a refusal
    // by the helper when it gave a reason, else a response error.
    switch (operations_.PrepareCardRoute(state_, row)) {
    case 1:
        break;
    case 2:
        return End(&gathering, {DialogId::CommandFailure});
    default:
        // No card was asked anything when the helper said no: say why.
        if (const std::string refusal = operations_.HostChangeRefusal(); !refusal.empty())
            return Refuse(&gathering, kHostChangeRefusalCaption, HostChangeRefusalText(refusal));
        return End(&gathering, {DialogId::ResponseError});
    }
    // ReadCardSettings is called up to three times, stopping at the first success.
    if (!ThreeAttempts(&DownloadOperations::ReadCardSettings))
        return End(&gathering, {DialogId::ResponseError});
    // The settings must come from the selected row's MAC; a reply from another card ends the run
    // before its settings are backed up or the card is reset.
    if (!operations_.MacMatches(card.macText, state_.savedSettings))
        return End(&gathering, {DialogId::ResponseError});
    // A backup that cannot be written stops the run here, before the reset, so the card keeps its
    // settings.
    if (const std::string refusal = operations_.BackUpSettings(state_); !refusal.empty())
        return Refuse(&gathering, kBackupRefusalCaption, refusal);
    // The last moment before the card changes: without its session the run
    // no longer holds the host, and nothing would undo or guard its routes.
    if (const std::string lost = operations_.HostSessionLost(); !lost.empty())
        return Refuse(&gathering, kHostChangeRefusalCaption, lost + ". Nothing was changed on the card.");
    // Tells the user the reset may take up to kResetLimitSeconds.
    dialogs_.ReportWait(DialogId::GettingInformation, kResetLimitSeconds, WaitLength::AtMost);
    // ResetNic is called up to three times, stopping at the first success.
    if (!ThreeAttempts(&DownloadOperations::ResetNic))
        return End(&gathering, {DialogId::ResponseError});
    // Its result is not checked; the upload follows either way.
    operations_.AdjustRestoreAddress(state_);
    // The main window is enabled before the progress window closes, the same order End and the
    // later phases use, and disabled again for the upload.
    EnableMainWindow();
    gathering.Close();
    DisableMainWindow();

    const int uploaded = operations_.UploadFirmware(state_, image);
    EnableMainWindow();
    // No progress window is open during the upload, so its failure ends with nullptr.
    if (!uploaded)
        return End(nullptr, {DialogId::DownloadStopped});
    // From here on the card may hold the new image without its settings, which
    // SettingsLeftUnconfirmed reports when the run ends with dialog 138 or 145.
    imageStored_ = true;

    ProgressWindow initialising(DialogId::DownloadComplete, dialogs_, services_);
    if (!initialising.Open())
        return DownloadResult::Failed;
    DisableMainWindow();
    dialogs_.ReportWait(DialogId::DownloadComplete, kRestartSeconds, WaitLength::Exactly);
    // Waits the full kRestartSeconds while pumping, so the windows stay serviced.
    WaitPumping(services_, kRestartSeconds);
    EnableMainWindow();
    initialising.Close();

    ProgressWindow awaiting(DialogId::RestartWait, dialogs_, services_);
    // The image is already stored, so this failure ends as DownloadStopped, which
    // SettingsLeftUnconfirmed counts.
    if (!awaiting.Open())
        return End(nullptr, {DialogId::DownloadStopped});
    DisableMainWindow();
    CardParameters restartRecord;
    // Cleared so that only what the restarted card reports ends up in the record.
    ClearCardParameters(restartRecord);
    dialogs_.ReportWait(DialogId::RestartWait, kRestartProbeSeconds, WaitLength::AtMost);
    // When the probe fails, the window is closed and the main window enabled while
    // WaitForRestartedCard looks for the card at TemporaryAddress.
    if (!operations_.ProbeRestartedCard(state_, restartRecord)) {
        EnableMainWindow();
        awaiting.Close();
        if (!operations_.WaitForRestartedCard(state_, TemporaryAddress, restartRecord))
            return End(nullptr, {DialogId::DownloadStopped});
        // A new window with its own 5 seconds; the run goes on without it too.
        awaiting.Open();
    }
    // Kept even when it differs from the expected version, so the face can show what the card
    // actually runs.
    restartedVersion_ = FieldText(restartRecord.firmwareVersion);

    // For example, with newVersion "1.03", a restarted card that reports "1.02" ends with
    // DownloadFailed.
    if (FieldText(restartRecord.firmwareVersion) != FieldText(state_.description.newVersion))
        return End(&awaiting, {DialogId::DownloadFailed});
    EnableMainWindow();
    awaiting.Close();

    ProgressWindow restoring(DialogId::Restoring, dialogs_, services_);
    if (!restoring.Open())
        return DownloadResult::Failed;
    DisableMainWindow();
    // After the restart, the card must still answer with the row's MAC; each failure in this phase
    // shows dialog 144 and then dialog 138, so the result is SettingsNotConfirmed.
    if (!operations_.MacMatches(card.macText, restartRecord))
        return End(&restoring, {DialogId::ResponseError, DialogId::ParameterError}, ListAfter::Refreshed);
    // The settings go to 11.22.33.44 through the static ARP entry; it is put
    // back before each use, so that nothing that changed it meanwhile gets
    // the query or the card's settings.
    if (!operations_.PinTemporaryAddress(state_, card.macText))
        return End(&restoring, {DialogId::ResponseError, DialogId::ParameterError}, ListAfter::Refreshed);
    if (!operations_.QueryCardAtAddress(0, card.macText))
        return End(&restoring, {DialogId::ResponseError, DialogId::ParameterError}, ListAfter::Refreshed);
    if (!operations_.PinTemporaryAddress(state_, card.macText))
        return End(&restoring, {DialogId::ResponseError, DialogId::ParameterError}, ListAfter::Refreshed);
    // The write's result is not checked; the verify below decides how the run ends.
    operations_.WriteCardSettings(state_);
    dialogs_.ReportWait(DialogId::Restoring, kSettleSeconds, WaitLength::Exactly);
    WaitPumping(services_, kSettleSeconds);
    // Cleared so that the verify fills the record only from the card's fresh reply.
    ClearCardParameters(restartRecord);
    // A failed verify shows only dialog 138: the firmware is stored, but the settings are not
    // confirmed.
    if (!operations_.VerifyCardSettings(state_, restartRecord))
        return End(&restoring, {DialogId::ParameterError}, ListAfter::Refreshed);
    return End(&restoring, {DialogId::RestoreComplete}, ListAfter::Refreshed);
}

// The end tick is taken before any dialog waits for the user. lastEndDialog_ ends as the last
// dialog shown, and ResultOf reads the last entry, so every call passes at least one dialog.
DownloadResult DownloadWorkflow::End(ProgressWindow* phase, std::initializer_list<DialogId> dialogs, ListAfter list)
{
    NoteEnd();
    EnableMainWindow();
    if (phase != nullptr)
        phase->Close();
    for (const DialogId dialog : dialogs) {
        dialogs_.RunMessageDialog(dialog);
        lastEndDialog_ = dialog;
    }
    if (list == ListAfter::Refreshed)
        operations_.RefreshCardList(state_);
    return ResultOf(*(dialogs.end() - 1));
}

// lastEndDialog_ is left as it was reset at the start of the run, so SettingsLeftUnconfirmed stays
// false after a refusal.
DownloadResult DownloadWorkflow::Refuse(ProgressWindow* phase, std::string_view caption, std::string_view text)
{
    NoteEnd();
    EnableMainWindow();
    if (phase != nullptr)
        phase->Close();
    dialogs_.ShowMessageBox(caption, text);
    return DownloadResult::Refused;
}

// Back to back, up to the first success.
bool DownloadWorkflow::ThreeAttempts(int (DownloadOperations::*operation)(MainDialogState&))
{
    // For example, failure, failure, success returns true after the third call; three failures
    // return false.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if ((operations_.*operation)(state_) != 0)
            return true;
    }
    return false;
}

// The first end of a run counts; an end without dialogs ends where Run returned.
void DownloadWorkflow::NoteEnd()
{
    // End and Refuse note the end first, so the later call in RunFirmwareDownload keeps their
    // tick.
    if (ended_)
        return;
    ended_ = true;
    // Milliseconds from the services' clock, the value EndedAtTickMs gives back.
    endedAtTickMs_ = services_.clock.TickMs();
}

void DownloadWorkflow::EnableMainWindow()
{
    // The flag makes repeated calls harmless: SetMainWindowEnabled is called only when the state
    // actually changes, so Disable, Disable, Enable makes two calls.
    if (!mainWindowDisabled_)
        return;
    mainWindowDisabled_ = false;
    dialogs_.SetMainWindowEnabled(true);
}

void DownloadWorkflow::DisableMainWindow()
{
    // A second Disable is a no-op, so one Enable always re-enables the window.
    if (mainWindowDisabled_)
        return;
    mainWindowDisabled_ = true;
    dialogs_.SetMainWindowEnabled(false);
}

} // namespace nicfw
