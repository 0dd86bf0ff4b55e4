// A backup file's text through the strict reader: refused with a reason, or
// read whole; a file it takes is written again the same way and read back
// to the same replies.
#include "backup/SettingsBackup.h"

#include "FuzzChecks.h"

#include <cstdint>
#include <string_view>

using namespace nicfw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const BackupRead read = ParseBackup(text);
    if (!read.backup) {
        fuzz::Require(!read.reason.empty());
        return 0;
    }
    fuzz::Require(read.reason.empty());
    const SettingsBackup& backup = *read.backup;
    fuzz::Require(!backup.replies.empty() && backup.replies.size() <= 4);
    fuzz::RequireRecordInvariants(backup.settings);
    fuzz::RequireRecordInvariants(WriteBackRecord(backup));

    const BackupRead again = ParseBackup(BackupJson(backup.replies, backup.settings, backup.facts));
    fuzz::Require(again.backup.has_value());
    fuzz::Require(again.backup->replies == backup.replies);
    fuzz::Require(again.backup->macText == backup.macText);
    return 0;
}
