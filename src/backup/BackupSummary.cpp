/*
 * Turns checked settings backups into texts for display and orders a listing around one card.
 * SummarizeBackup takes the name, address and firmware from the fields decoded from the replies,
 * and the MAC, time and download version from the backup itself. ReadableBackupsFor drops the
 * entries that could not be read.
 */
#include "backup/BackupSummary.h"

#include "protocol/ParameterListing.h"

#include <algorithm>

namespace nicfw {
namespace {

std::string Field(const std::vector<ParameterField>& fields, std::string_view name)
{
    for (const ParameterField& field : fields) {
        if (field.name == name)
            return field.value.is_string() ? field.value.get<std::string>() : field.value.dump();
    }
    return {};
}

} // namespace

BackupSummary SummarizeBackup(const SettingsBackup& backup)
{
    const std::vector<ParameterField> fields = ListParameters(backup.settings);
    return {Field(fields, "cardName"),        Field(fields, "ipAddress"),
            Printable(backup.macText),        UtcTimeText(backup.facts.savedAt),
            Field(fields, "firmwareVersion"), Printable(backup.facts.newVersion)};
}

std::vector<BackupListEntry> ReadableBackupsFor(const std::vector<BackupListEntry>& entries, std::string_view macText)
{
    std::vector<BackupListEntry> readable;
    for (const BackupListEntry& entry : entries) {
        if (entry.backup)
            readable.push_back(entry);
    }
    if (!macText.empty()) {
        // stable_partition keeps the listing's order within both groups, so the chosen card's
        // backups stay newest first, and so do the others.
        std::stable_partition(readable.begin(), readable.end(),
                              [&](const BackupListEntry& entry) { return entry.backup->macText == macText; });
    }
    return readable;
}

} // namespace nicfw
