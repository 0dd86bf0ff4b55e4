#pragma once

#include "history/HistoryEntry.h"
#include "protocol/CardParameters.h"
#include "restore/CardRestore.h"

#include <cstdint>
#include <string_view>

namespace nicfw {

inline constexpr char kHistoryActionBackup[] = "backup";
inline constexpr char kHistoryActionRestore[] = "restore";

// The start of the history line of a backup or restore: the card as it
// answered when the action began. Neither changes the firmware, so the
// version after is the one before; the caller adds the result, the dialogs,
// the wall time and the backup file.
HistoryEntry CardActionEntry(std::string_view face, std::string_view action, const CardParameters& card,
                             std::int64_t startWallMs);

// A restore's card may answer with factory settings: its backup's name and
// address are those the administrator knows it by.
void KnownFromBackup(HistoryEntry& entry, const CardParameters& backupSettings);

// The history's word for how a restore ended.
const char* HistoryResultOf(RestoreResult result);

} // namespace nicfw
