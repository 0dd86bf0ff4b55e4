/*
 * Builds the history entry of a backup or restore from the card's reply, and maps a restore's
 * outcome to the history's result word. CardActionEntry fills the fields known when the action
 * starts, KnownFromBackup then overlays the name and address from the backup, and HistoryResultOf
 * gives the result once the restore returns.
 */
#include "history/CardActionEntry.h"

#include "platform/FixedText.h"
#include "protocol/CardTable.h"

namespace nicfw {

HistoryEntry CardActionEntry(std::string_view face, std::string_view action, const CardParameters& card,
                             std::int64_t startWallMs)
{
    // The formatters write the address texts into these buffers, which are then copied into the
    // entry's strings.
    char ip[20];
    char mac[20];
    FormatIpText(card.ipAddress, ip);
    FormatMacText(card.macAddress, mac);
    HistoryEntry entry;
    entry.time = FormatUtcTime(startWallMs);
    entry.face = face;
    entry.action = action;
    entry.mac = mac;
    entry.ip = ip;
    entry.name = std::string(FieldText(card.cardName));
    entry.versionBefore = std::string(FieldText(card.firmwareVersion));
    entry.versionAfter = entry.versionBefore;
    return entry;
}

void KnownFromBackup(HistoryEntry& entry, const CardParameters& backupSettings)
{
    char ip[20];
    FormatIpText(backupSettings.ipAddress, ip);
    entry.knownIp = ip;
    entry.knownName = std::string(FieldText(backupSettings.cardName));
}

const char* HistoryResultOf(RestoreResult result)
{
    switch (result) {
    case RestoreResult::Verified:
        return kHistoryResultComplete;
    case RestoreResult::NotVerified:
        return kHistoryResultNotRestored;
    case RestoreResult::Refused:
    case RestoreResult::RouteRefused:
        return kHistoryResultRefused;
    case RestoreResult::Unreachable:
        // Unreachable falls through to the failed word below, as any value the switch does not
        // list would.
        break;
    }
    return kHistoryResultFailed;
}

} // namespace nicfw
