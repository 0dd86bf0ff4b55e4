#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw {

// One line of history.jsonl: a download, restore or backup from either face.
// Texts are as the card or nicfw.inf gave them; whoever prints them filters.
struct HistoryEntry {
    std::string time;           // UTC, 2026-12-13T02:40:00Z
    std::string face;           // "gui" or "cli"
    std::string action;         // "download", "restore" or "backup"
    std::string mac;            // as the list shows it
    std::string ip;
    std::string name;
    std::string versionBefore;
    std::string versionAfter;   // empty when the card never reported one
    std::string newVersion;     // NEWVER of nicfw.inf
    std::vector<int> dialogs;   // every dialog shown, in order
    std::string result;         // see HistoryResult*
    int endDialog = 0;          // the message dialog that ended the run, 0 for none
    std::int64_t wallMs = 0;
    std::string backupFile;     // empty when none was written
    // The name and address the administrator knows the card by, when they
    // differ from those it answered with: a restore finds a card on factory
    // settings, and its backup says who it is. Stored as name and ip when
    // empty.
    std::string knownName;
    std::string knownIp;
};

inline constexpr char kHistoryResultComplete[] = "complete";
inline constexpr char kHistoryResultNotRestored[] = "settings-not-confirmed";
inline constexpr char kHistoryResultFailed[] = "failed";
inline constexpr char kHistoryResultRefused[] = "refused";
inline constexpr char kHistoryResultDeclined[] = "declined"; // the administrator said no at the question

// The stored form; every line carries it so that a later one can be told apart.
inline constexpr int kHistoryFormat = 1;

nlohmann::json HistoryToJson(const HistoryEntry& entry);
// Nothing for a line that is not JSON, not of this format or lacks a field.
std::optional<HistoryEntry> HistoryFromLine(const std::string& line);
// One line, no line breaks inside; bytes that are not UTF-8 replaced.
std::string HistoryLine(const HistoryEntry& entry);

// Whether the entry is of the card that `card` names: its MAC (either
// separator, any case), the address it answered at or the one it is known
// by, or either name.
bool HistoryEntryIsOfCard(const HistoryEntry& entry, std::string_view card);

// Calendar milliseconds as the entries write their time.
std::string FormatUtcTime(std::int64_t wallMs);

} // namespace nicfw
