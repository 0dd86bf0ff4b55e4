/*
 * Appends one serialized entry to history.jsonl on Windows, after checking that the opened file is
 * a regular disk file owned by the current user.
 */
#include "history/HistoryLog.h"

#include "platform/OwnerOnly.h"
#include "platform/WinText.h"
#include "state/StateFolder.h"

#include <windows.h>

namespace nicfw {

bool HistoryLog::Append(const HistoryEntry& entry, std::string& error) const
{
    const std::string line = HistoryLine(entry) + '\n';
    if (folder_.empty()) {
        error = "no state folder: set NICFW_STATE_DIR or LOCALAPPDATA";
        return false;
    }
    const PrivateFolder folder = OpenPrivateFolder(folder_, CurrentUser(), home_);
    if (!folder) {
        error = folder.reason;
        return false;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
    // as one piece, as O_APPEND does; a link in the file's place is not followed.
    OwnerOnlySecurity security;
    // OPEN_ALWAYS creates a missing file with the owner-only security attributes, and READ_CONTROL
    // lets OwnerSidOf read the owner from the handle. Both sharing flags let another process read
    // or append at the same time.
    HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              security.Attributes(), OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + Utf8FromWide(path_.native()) + ": " + WindowsErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so its reparse attribute shows here and
    // the file is refused instead of written through.
    const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info)
                         && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (!regular || OwnerSidOf(file) != TokenUserSid()) {
        CloseHandle(file);
        error = Utf8FromWide(path_.native()) + " is not a regular file of this user; nothing written";
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // The error code is taken before CloseHandle, which could change it.
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (!ok) {
        error = "cannot write " + Utf8FromWide(path_.native()) + ": " + WindowsErrorText(failure);
        return false;
    }
    if (written != line.size()) {
        error = "only part of the line was written to " + Utf8FromWide(path_.native());
        return false;
    }
    return true;
}

} // namespace nicfw
