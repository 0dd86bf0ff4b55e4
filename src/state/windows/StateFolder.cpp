/*
 * Gives the Windows forms of the state folder calls: the folder is $NICFW_STATE_DIR or nicfw under
 * %LOCALAPPDATA%, missing folders are made with owner-only security, and the folder is opened
 * without following a link or junction and accepted only when this user owns it. Writes go through
 * the path of the open folder's handle: a temporary file is written, flushed and moved onto the
 * target name. There is no shared folder here, so --system is refused and no folder is marked
 * shared.
 */
#include "state/StateFolder.h"

#include "platform/OwnerOnly.h"
#include "platform/WinText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <random>

namespace nicfw {
namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

PrivateFolder Refused(std::string reason) { return PrivateFolder{UniqueFd(), std::move(reason)}; }

std::string Quoted(const std::filesystem::path& path) { return "\"" + Utf8FromWide(path.native()) + "\""; }

// Turns the C runtime descriptor back into the Windows handle it wraps, for the calls that need a
// HANDLE.
HANDLE HandleOf(const PrivateFolder& folder) { return reinterpret_cast<HANDLE>(_get_osfhandle(folder.fd.Get())); }

// Makes each missing folder of `folder` with the owner-only security.
bool MakeFolders(const std::filesystem::path& folder, OwnerOnlySecurity& security, std::string& reason)
{
    std::filesystem::path made;
    // Walks the path one element at a time: for C:\a\b the prefixes are C:, C:\, C:\a and C:\a\b,
    // the first two skipped as drive and root.
    for (const std::filesystem::path& part : folder) {
        made /= part;
        if (!made.has_relative_path())
            continue; // the drive or the root
        // The owner-only security applies only to folders made here; CreateDirectoryW fails on an
        // existing one and leaves its security as it is.
        if (CreateDirectoryW(made.c_str(), security.Attributes()))
            continue;
        const DWORD error = GetLastError();
        // ERROR_ALREADY_EXISTS also comes back for a file of that name; OpenPrivateFolder refuses
        // it later as not a folder.
        if (error != ERROR_ALREADY_EXISTS) {
            reason = "cannot make " + Quoted(made) + ": " + WindowsErrorText(error);
            return false;
        }
    }
    return true;
}

} // namespace

StateEnvironment CurrentStateEnvironment()
{
    StateEnvironment environment;
    environment.stateDir = Variable("NICFW_STATE_DIR");
    // Windows keeps a user's local application data here.
    environment.home = Variable("LOCALAPPDATA");
    environment.user = CurrentUser();
    return environment;
}

std::filesystem::path StateFolderPath(const StateEnvironment& environment)
{
    // Environment values are UTF-8 and converted to wide paths; there is no root rule and no
    // $XDG_STATE_HOME here.
    if (!environment.stateDir.empty())
        return std::filesystem::path(WideFromUtf8(environment.stateDir));
    if (!environment.home.empty())
        return std::filesystem::path(WideFromUtf8(environment.home)) / L"nicfw";
    return {};
}

std::filesystem::path BackupsFolderPath(const StateEnvironment& environment)
{
    const std::filesystem::path state = StateFolderPath(environment);
    return state.empty() ? state : state / L"backups";
}

// owner and home are unused: ownership is checked against this process's token, and a link or
// junction is refused at the end rather than avoided on the way.
PrivateFolder OpenPrivateFolder(const std::filesystem::path& folder, UserId /*owner*/,
                                const std::filesystem::path& /*home*/)
{
    if (folder.empty())
        return Refused("no state folder: set NICFW_STATE_DIR or LOCALAPPDATA");
    OwnerOnlySecurity security;
    if (!security.Valid())
        return Refused("cannot read this process's user");
    std::string reason;
    // Every missing part is made first, so the open below can use OPEN_EXISTING.
    if (!MakeFolders(folder, security, reason))
        return Refused(reason);
    // The folder itself, never what a link or junction in its place names.
    HANDLE handle = CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Refused("cannot open " + Quoted(folder) + ": " + WindowsErrorText(GetLastError()));
    // On success the descriptor owns the handle and closing it closes the handle; on failure the
    // handle is still this function's to close.
    UniqueFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY));
    if (!fd) {
        CloseHandle(handle);
        return Refused("cannot open " + Quoted(folder));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // With FILE_FLAG_OPEN_REPARSE_POINT a link or junction is opened itself, so its attributes
    // show the reparse point and it is refused here rather than followed.
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
        || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Refused(Quoted(folder) + " is not a folder (a link or junction is not followed)");
    // Compared with the user of this process's token, not with the owner argument.
    if (OwnerSidOf(handle) != TokenUserSid())
        return Refused(Quoted(folder) + " is not owned by this user: take ownership of it or set NICFW_STATE_DIR");
    return PrivateFolder{std::move(fd), {}};
}

std::optional<std::string> SharedFolderProblem(const std::filesystem::path& /*folder*/, UserId /*user*/,
                                               bool required)
{
    // Only --system is an error; otherwise the shared checks have nothing to do.
    if (required)
        return "--system: Windows has no shared state folder; run without it";
    return std::nullopt;
}

WriteOutcome WriteFileAtomically(const PrivateFolder& folder, std::string_view name, std::string_view bytes,
                                 ExistingFile existing)
{
    WriteOutcome outcome;
    if (!folder) {
        outcome.reason = folder.reason.empty() ? "no folder" : folder.reason;
        return outcome;
    }
    const std::string target(name);
    // Besides "/" and "\", ":" is refused, since on Windows it names a drive or an alternate data
    // stream.
    if (target.empty() || target.find_first_of("/\\:") != std::string::npos || target == "." || target == "..") {
        outcome.reason = "not a file name: " + target;
        return outcome;
    }
    // Paths from the open folder's handle: the name it had when opened.
    const std::filesystem::path where = PathOf(HandleOf(folder));
    if (where.empty()) {
        outcome.reason = "cannot name the folder: " + WindowsErrorText(GetLastError());
        return outcome;
    }
    // The target and the temporary file are both named from the folder's path, so they lie in the
    // same folder.
    const std::filesystem::path targetPath = where / WideFromUtf8(target);
    OwnerOnlySecurity security;
    std::random_device random;
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, the only error retried; share mode
    // 0 keeps others from opening the file while it is written.
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = where / WideFromUtf8("." + target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-"
                                         + std::to_string(random()));
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        outcome.reason = "cannot create a file: " + WindowsErrorText(GetLastError());
        return outcome;
    }
    auto fail = [&](const char* what, DWORD error) {
        DeleteFileW(temporary.c_str());
        outcome.reason = std::string(what) + ": " + WindowsErrorText(error);
        return outcome;
    };
    bool wrote = true;
    for (std::size_t done = 0; done < bytes.size() && wrote;) {
        DWORD count = 0;
        // WriteFile takes a DWORD count, so at most 1 MiB (1 << 20) is written per call; a call
        // that writes nothing ends the loop as a failure.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        wrote = WriteFile(file, bytes.data() + done, chunk, &count, nullptr) && count > 0;
        done += count;
    }
    // Error codes are read before CloseHandle, which may change the last error.
    const DWORD writeError = GetLastError();
    const bool flushed = wrote && FlushFileBuffers(file);
    const DWORD flushError = GetLastError();
    CloseHandle(file);
    if (!wrote)
        return fail("cannot write the file", writeError);
    if (!flushed)
        return fail("cannot write the file", flushError);
    // Without MOVEFILE_REPLACE_EXISTING a taken name fails the move: Keep.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (existing == ExistingFile::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
    // MOVEFILE_WRITE_THROUGH returns only after the move is flushed to disk, the durability the
    // POSIX path gets from an fsync of the folder.
    if (!MoveFileExW(temporary.c_str(), targetPath.c_str(), flags)) {
        const DWORD error = GetLastError();
        // Either code may report a taken name; the temporary file is removed and the existing file
        // kept.
        if (existing == ExistingFile::Keep && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            DeleteFileW(temporary.c_str());
            outcome.exists = true;
            outcome.reason = "\"" + target + "\" exists";
            return outcome;
        }
        return fail("cannot name the file", error);
    }
    outcome.written = true;
    return outcome;
}

bool FolderWritable(const PrivateFolder& folder, std::string& why)
{
    // The ACL decides, and Windows alone reads it right: make a file there.
    const std::filesystem::path where = PathOf(HandleOf(folder));
    // The pid keeps concurrent probes apart; CREATE_NEW never opens an existing file, and
    // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes.
    const std::filesystem::path probe = where / WideFromUtf8(".write-test" + std::to_string(GetCurrentProcessId()));
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (where.empty() || file == INVALID_HANDLE_VALUE) {
        why = WindowsErrorText(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

} // namespace nicfw
