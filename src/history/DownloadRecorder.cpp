#include "history/DownloadRecorder.h"

#include "platform/FixedText.h"

namespace nicfw {

const char* HistoryResultOf(DownloadResult result)
{
    switch (result) {
    case DownloadResult::Complete:
        return kHistoryResultComplete;
    case DownloadResult::SettingsNotConfirmed:
        return kHistoryResultNotRestored;
    case DownloadResult::Refused:
        return kHistoryResultRefused;
    default:
        return kHistoryResultFailed;
    }
}

RecordedDownload DownloadRecorder::Run(DownloadWorkflow& workflow, const MainDialogState& state, CardListView& list)
{
    // A click during a run is ignored by the workflow; it must not touch the
    // trail of the run under way either.
    if (workflow.IsRunning())
        return {DownloadResult::AlreadyRunning, std::nullopt};
    const int row = list.CurrentSelection();
    if (row < 0 || row >= kCardTableRows)
        return {workflow.RunFirmwareDownload(), std::nullopt};

    // The run refreshes the table; the card is the one selected at its start.
    const CardEntry card = state.cardTable[row];
    trail_.Clear();
    const std::int64_t startWall = clock_.WallMs();
    const std::int64_t startTick = clock_.TickMs();
    const DownloadResult result = workflow.RunFirmwareDownload();

    HistoryEntry entry;
    entry.time = FormatUtcTime(startWall);
    entry.face = face_;
    entry.action = "download";
    entry.mac = std::string(FieldText(card.macText));
    entry.ip = std::string(FieldText(card.ipText));
    entry.name = std::string(FieldText(card.name));
    entry.versionBefore = std::string(FieldText(card.firmwareVersion));
    entry.newVersion = std::string(FieldText(state.description.newVersion));
    // What the card said after its restart; a card that never took the image
    // still has the version it had; one that took it and never answered, unknown.
    if (!workflow.RestartedVersion().empty())
        entry.versionAfter = workflow.RestartedVersion();
    else if (!trail_.ImageStored())
        entry.versionAfter = entry.versionBefore;
    entry.dialogs = trail_.Shown();
    entry.result = HistoryResultOf(result);
    entry.endDialog = trail_.LastMessageDialog();
    // Up to the run's last exchange with the card: the time a user leaves
    // the end dialog open is not the run's.
    entry.wallMs = workflow.EndedAtTickMs() - startTick;
    entry.backupFile = state.settingsBackup;
    return {result, std::move(entry)};
}

} // namespace nicfw
