/*
 * Binds each step of the download seam to the real module functions, handing each step the parts
 * of MainDialogState it reads or fills. The constructor links one HostChangeRunner to the dialogs
 * for its waits and to the trace for its changes. net_ shares that runner with the interface
 * lookup and the card queries, so route preparation, restart probing and address pinning all go
 * through the same runner. UndoHostChanges, HostSessionLost and HostChangeRefusal then ask that
 * runner. CheckHostChangeRight is the step that gives the runner its helper. Most other methods
 * only forward; BackUpSettings and PrepareCardRoute add their own handling first.
 */
#include "workflow/DownloadOperations.h"

#include "backup/SettingsBackup.h"
#include "config/FirmwareDescription.h"
#include "hostjournal/HostRights.h"
#include "hostnet/RunHidden.h"
#include "platform/FixedText.h"
#include "platform/Log.h"
#include "protocol/CardSettings.h"
#include "protocol/ResetNic.h"
#include "transfer/Upload.h"

namespace nicfw {

// net_ takes references to hostChanges_, interfaces_ and queries_; it is declared after them in
// the class, so all three are already constructed when net_ binds to them.
NetworkDownloadOperations::NetworkDownloadOperations(Services& services, DialogHost& dialogs, CardListView& list)
    : services_(services),
      dialogs_(dialogs),
      list_(list),
      queries_(services),
      net_{services_, dialogs_, hostChanges_, interfaces_, queries_}
{
    // Waits the runner reports show up through the same dialogs the workflow uses, and each change
    // it makes is noted in services_.trace.
    hostChanges_.ReportWaitsTo(&dialogs_);
    hostChanges_.NoteChangesTo(services_.trace);
}

int NetworkDownloadOperations::CheckOldVersion(const char* firmwareVersion)
{
    return nicfw::CheckOldVersion(firmwareVersion);
}

int NetworkDownloadOperations::CheckHostChangeRight()
{
    // The right is looked up through services_ and processes_; on a refusal the reason is only
    // logged here, and the 0 lets the workflow refuse the run with its own message box.
    const HostChangeRight right = FindHostChangeRight(services_, processes_);
    if (!right.granted) {
        LogFailure("workflow", "%s", right.problem.c_str());
        return 0;
    }
    // The runner gets the helper only after a grant, so the later route changes of this run go
    // through the helper that this check found.
    hostChanges_.UseHelper(right.helper);
    return 1;
}

int NetworkDownloadOperations::ReadFirmwareImage(MainDialogState& state, FirmwareImage& image)
{
    return nicfw::ReadFirmwareImage(dialogs_, state.description.firmwareFile, image);
}

int NetworkDownloadOperations::PrepareCardRoute(MainDialogState& state, int selectedRow)
{
    // A row outside 0..kCardTableRows-1 is passed on as nullptr instead of indexing the table; for
    // example, -1 (no selection) or kCardTableRows both become nullptr.
    const CardEntry* selected =
        selectedRow >= 0 && selectedRow < kCardTableRows ? &state.cardTable[selectedRow] : nullptr;
    return nicfw::PrepareCardRoute(net_, selected, state.hostAddress, state.pingDone, state.lastPingTime);
}

int NetworkDownloadOperations::ReadCardSettings(MainDialogState& state)
{
    // The read fills both the decoded savedSettings and the raw settingsReplies; BackUpSettings
    // later writes both into the backup file.
    return nicfw::ReadCardSettings(services_, state.selectedAddress, state.savedSettings, state.settingsReplies);
}

int NetworkDownloadOperations::MacMatches(const char* macText, const CardParameters& record)
{
    return nicfw::MacMatches(macText, record);
}

std::string NetworkDownloadOperations::BackUpSettings(MainDialogState& state)
{
    // The environment supplies the backups folder and the user and home the backup is written for.
    const StateEnvironment environment = CurrentStateEnvironment();
    // The backup records the clock's seconds as its save time, the tool's version, and the new
    // firmware version, read out of the description's fixed field by FieldText.
    const BackupFacts facts{services_.clock.Seconds(), ToolVersion(), std::string(FieldText(state.description.newVersion))};
    const BackupWritten written = WriteBackup(BackupsFolderPath(environment), environment.user, environment.home,
                                              state.settingsReplies, state.savedSettings, facts);
    // An empty path means nothing was written; BackupRefusal turns the result into the message
    // that the workflow shows in place of going on.
    if (written.path.empty())
        return BackupRefusal(written);
    // The path is kept only on success, so after a run that left the settings unconfirmed,
    // state.settingsBackup names the file that can put them back.
    state.settingsBackup = written.path.string();
    return {};
}

int NetworkDownloadOperations::ResetNic(MainDialogState& state)
{
    return nicfw::ResetNic(services_, state.selectedAddress, state.savedSettings);
}

int NetworkDownloadOperations::AdjustRestoreAddress(MainDialogState& state)
{
    // Edits savedSettings in place; its result is not used by the workflow, which goes on to the
    // upload either way.
    return nicfw::AdjustRestoreAddress(state.savedSettings);
}

int NetworkDownloadOperations::UploadFirmware(MainDialogState& state, const FirmwareImage& image)
{
    // Read at each download, so that a bad value is reported where it is used.
    return nicfw::UploadFirmware(services_, dialogs_, state.selectedAddress, image, {}, DataPortsFromEnvironment());
}

int NetworkDownloadOperations::ProbeRestartedCard(MainDialogState& state, CardParameters& record)
{
    return nicfw::ProbeRestartedCard(net_, state.hostAddress, state.savedSettings, record);
}

int NetworkDownloadOperations::WaitForRestartedCard(MainDialogState& state, const char* address,
                                                    CardParameters& record)
{
    return nicfw::WaitForRestartedCard(net_, state.hostAddress, state.savedSettings, address, record);
}

int NetworkDownloadOperations::PinTemporaryAddress(MainDialogState& state, const char* macText)
{
    return nicfw::PinTemporaryAddress(net_, state.hostAddress, macText);
}

int NetworkDownloadOperations::QueryCardAtAddress(int mode, const char* macText)
{
    // queries_ is the same object that net_ uses, so this query goes out the way the route steps
    // set up.
    return queries_.QueryCardAtAddress(mode, macText);
}

int NetworkDownloadOperations::WriteCardSettings(MainDialogState& state)
{
    return nicfw::WriteCardSettings(services_, state.savedSettings);
}

int NetworkDownloadOperations::VerifyCardSettings(MainDialogState& state, CardParameters& fresh)
{
    return nicfw::VerifyCardSettings(services_, state.selectedAddress, state.savedSettings, fresh);
}

void NetworkDownloadOperations::RefreshCardList(MainDialogState& state)
{
    nicfw::RefreshCardList(services_, state, list_);
}

void NetworkDownloadOperations::UndoHostChanges()
{
    // Reverses the changes this run's runner made to the host's routes and neighbour entries.
    hostChanges_.Undo();
}

std::string NetworkDownloadOperations::HostSessionLost()
{
    return hostChanges_.SessionLost();
}

std::string NetworkDownloadOperations::HostChangeRefusal()
{
    return hostChanges_.Refusal();
}

} // namespace nicfw
