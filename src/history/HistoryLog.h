#pragma once

#include "history/HistoryEntry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nicfw {

inline constexpr char kHistoryFileName[] = "history.jsonl";

// history.jsonl in a state folder. Lines are only ever appended, each by a
// single write with O_APPEND, so runs of both faces at once never interleave
// inside a line, and a crash leaves at worst one torn last line.
class HistoryLog {
public:
    // `home`: the user's home folder, which the folder is looked up from
    // when it lies below it (see OpenPrivateFolder).
    explicit HistoryLog(std::filesystem::path folder, std::filesystem::path home = {})
        : folder_(std::move(folder)), home_(std::move(home)), path_(folder_ / kHistoryFileName)
    {
    }

    const std::filesystem::path& Path() const { return path_; }

    // Appends one line, creating the folder (as a private one, see
    // OpenPrivateFolder) and the file (0600; 0660 in a shared folder) when
    // they are missing. Refuses a symbolic link and a file that is not a
    // regular one of this user (of any member, in a shared folder). False
    // with `error` set when the line could not be written whole.
    bool Append(const HistoryEntry& entry, std::string& error) const;

    struct Contents {
        std::vector<HistoryEntry> entries; // in file order, oldest first
        std::vector<std::string> warnings; // one per line skipped
    };
    // Every line that parses. A missing file is an empty history; a file
    // that cannot be opened is one warning.
    Contents Read() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path home_;
    std::filesystem::path path_;
};

// The history of this process's state folder (see StateFolderPath).
bool AppendToHistory(const HistoryEntry& entry, std::string& error);
HistoryLog::Contents ReadHistory();

} // namespace nicfw
