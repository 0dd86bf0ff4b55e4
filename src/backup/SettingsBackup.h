#pragma once

#include "protocol/CardParameters.h"
#include "protocol/CardSettings.h"
#include "state/StateFolder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw {

// A card's settings kept in a file before anything changes the card: the
// reply datagrams of the settings read exactly as received, from which the
// write-back is built again, and the decoded fields for a person to read.
inline constexpr int kBackupFormatVersion = 1;
inline constexpr char kBackupFormatName[] = "nicfw-settings-backup";
// A backup holds at most four replies of at most 500 bytes each, in hex,
// beside a few short texts; anything much larger is not one of ours.
inline constexpr std::uintmax_t kMaxBackupFileBytes = 64 * 1024;

// What the file says beside the replies.
struct BackupFacts {
    std::int64_t savedAt = 0; // seconds since the epoch, UTC
    std::string toolVersion;
    std::string newVersion; // NEWVER of the download; empty for a plain backup
};

// A backup read back and checked.
struct SettingsBackup {
    ReplyDatagrams replies;
    // The replies decoded into a cleared record, as the settings read does.
    CardParameters settings;
    std::string macText;
    BackupFacts facts;
};

std::string ToolVersion();

// "2026-12-13T10:15:00Z", and the compact form "20261213T101500Z" of file names.
std::string UtcTimeText(std::int64_t seconds);
std::string CompactUtcTime(std::int64_t seconds);

// "02-00-00-12-34-56_20261213T101500Z.json"
std::string BackupFileName(const CardParameters& settings, std::int64_t seconds);

// The file's text. `replies` must be what decoded into `settings`.
std::string BackupJson(const ReplyDatagrams& replies, const CardParameters& settings, const BackupFacts& facts);

struct BackupRead {
    std::optional<SettingsBackup> backup;
    std::string reason; // why the text is refused
};

// Checks everything: the format name and version, every key's type, each
// reply ("hbm", at most 500 bytes, carrying the MAC item) and that the MAC
// the file names is the one its replies give.
BackupRead ParseBackup(std::string_view text);
// The same for a file, refusing one larger than a backup can be first.
BackupRead ReadBackupFile(const std::filesystem::path& path);

// The record the download's write-back would send for these replies: the
// decoded settings with the subnet mask fixed up as after the reset.
CardParameters WriteBackRecord(const SettingsBackup& backup);

struct BackupWritten {
    std::filesystem::path path; // set when written
    std::string folder;         // the folder it was meant for
    std::string reason;         // why not, when not written
};

// Writes a new file in `backups`, opened as OpenPrivateFolder opens it for
// `owner` and `home`; a name taken by an earlier file of the same second
// gets "-2", "-3", ... An existing file is never replaced.
BackupWritten WriteBackup(const std::filesystem::path& backups, UserId owner, const std::filesystem::path& home,
                          const ReplyDatagrams& replies, const CardParameters& settings, const BackupFacts& facts);

// The words both faces use when a backup cannot be written, naming the
// folder and the reason; the card is untouched then.
std::string BackupRefusal(const BackupWritten& written);
inline constexpr char kBackupRefusalCaption[] = "Settings Backup";

// One file of the backups folder, for the listing.
struct BackupListEntry {
    std::filesystem::path path;
    std::optional<SettingsBackup> backup;
    std::string problem; // why the file cannot be used
};

// Every *.json file of the folder, readable ones newest first (by their own
// time, then name), the others after them by name.
std::vector<BackupListEntry> ListBackups(const std::filesystem::path& backups);

// The newest readable backup of the card with this MAC text, if any.
std::optional<std::filesystem::path> NewestBackupFor(const std::filesystem::path& backups, std::string_view macText);

} // namespace nicfw
