#include "platform/InputFile.h"

#include "platform/WinText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace nicfw {
namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every folder, with
// any extension ("NUL.inf") and in any letter case.
bool IsDeviceName(std::string name)
{
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL")
        return true;
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1'
           && name[3] <= '9';
}

} // namespace

InputFile OpenInputFile(const char* name, bool followLinks)
{
    InputFile file;
    // A device is refused before it is opened: opening CON may wait for the
    // console or fail, depending on where the program runs.
    if (IsDeviceName(name)) {
        file.status = InputFile::Status::NotRegular;
        return file;
    }
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is seen and
    // refused as one; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(WideFromUtf8(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        file.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? InputFile::Status::Missing
                                                                                     : InputFile::Status::CannotOpen;
        file.error = WindowsErrorText(error);
        return file;
    }
    // The C runtime owns the handle from here: closing the descriptor closes it.
    UniqueFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY));
    if (!fd) {
        CloseHandle(handle);
        file.error = "no descriptor for the handle";
        return file;
    }
    // CON, NUL and the other device names open as character devices.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
               != 0) {
        file.status = InputFile::Status::NotRegular;
        return file;
    }
    file.status = InputFile::Status::Opened;
    file.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file.fd = std::move(fd);
    return file;
}

} // namespace nicfw
