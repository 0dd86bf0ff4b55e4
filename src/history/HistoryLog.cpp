/*
 * Reads history.jsonl line by line into entries and warnings, and gives this process's own state
 * folder a log to append to or read from.
 */
#include "history/HistoryLog.h"

#include "state/StateFolder.h"

#include <fstream>

namespace nicfw {
HistoryLog::Contents HistoryLog::Read() const
{
    Contents contents;
    std::error_code missing;
    // A missing file, or one whose status cannot be read, returns empty contents without a
    // warning; the error code keeps symlink_status from throwing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, missing)))
        return contents;
    std::ifstream file(path_, std::ios::binary);
    if (!file) {
        contents.warnings.push_back("cannot read " + path_.string());
        return contents;
    }
    int number = 0;
    // The count includes empty lines, so each warning names the line's real place in the file.
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (line.empty())
            continue;
        if (auto entry = HistoryFromLine(line))
            contents.entries.push_back(std::move(*entry));
        else
            contents.warnings.push_back(path_.string() + " line " + std::to_string(number)
                                        + ": not a history entry this version can read; skipped");
    }
    return contents;
}

bool AppendToHistory(const HistoryEntry& entry, std::string& error)
{
    const StateEnvironment environment = CurrentStateEnvironment();
    return HistoryLog(StateFolderPath(environment), environment.home).Append(entry, error);
}

HistoryLog::Contents ReadHistory()
{
    const std::filesystem::path folder = StateFolderPath(CurrentStateEnvironment());
    // An empty path means no state folder was found: an empty history with no warning.
    if (folder.empty())
        return {};
    return HistoryLog(folder).Read();
}

} // namespace nicfw
