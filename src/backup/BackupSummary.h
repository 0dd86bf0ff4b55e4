#pragma once

#include "backup/SettingsBackup.h"

#include <string>
#include <string_view>
#include <vector>

namespace nicfw {

// A backup as a person picks it: the card as it was when saved, every text
// through the printable filter.
struct BackupSummary {
    std::string name;
    std::string ip;
    std::string mac;
    std::string savedAt; // UTC, 2026-12-13T10:15:00Z
    std::string firmwareVersion;
    // NEWVER of the download that saved it; empty for a plain backup.
    std::string newVersion;
    bool SavedBeforeADownload() const { return !newVersion.empty(); }
};

BackupSummary SummarizeBackup(const SettingsBackup& backup);

// The readable backups of a listing in its order (newest first), those of
// the card `macText` (when not empty) ahead of the others.
std::vector<BackupListEntry> ReadableBackupsFor(const std::vector<BackupListEntry>& entries,
                                                std::string_view macText);

} // namespace nicfw
