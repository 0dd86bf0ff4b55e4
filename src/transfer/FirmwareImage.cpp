#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/InputFile.h"
#include "platform/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nicfw {
namespace {

using ftp::kLogCategory;

// The image is looked up like nicfw.inf: by its bare name in the current
// directory. A name with a slash or a symbolic link never leads elsewhere.
InputFile OpenImage(const char* name)
{
    if (std::strchr(name, '/') != nullptr) {
        LogFailure(kLogCategory, "open \"%s\": not a name in the current directory", name);
        return {};
    }
    InputFile file = OpenInputFile(name, false);
    if (file.status == InputFile::Status::Missing || file.status == InputFile::Status::CannotOpen)
        LogFailure(kLogCategory, "open \"%s\": %s", name, file.error.c_str());
    return file;
}

bool ReadAll(int fd, const char* name, FirmwareImage& image)
{
    image.clear();
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const auto got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            LogFailure(kLogCategory, "read \"%s\": %s", name, std::strerror(errno));
            return false;
        }
        if (got == 0)
            return true;
        image.insert(image.end(), buffer, buffer + got);
    }
}

bool ReadImage(const char* name, FirmwareImage& image)
{
    const InputFile file = OpenImage(name);
    // A FIFO, a device or a folder is no image, whatever it would give.
    if (file.status == InputFile::Status::NotRegular) {
        LogFailure(kLogCategory, "\"%s\": not a regular file", name);
        return false;
    }
    if (file.status != InputFile::Status::Opened)
        return false;
    if (!ReadAll(file.fd.Get(), name, image))
        return false;
    // The card takes an empty transfer as its new firmware.
    if (image.empty()) {
        LogFailure(kLogCategory, "\"%s\": empty", name);
        return false;
    }
    return true;
}

} // namespace

int ReadFirmwareImage(DialogHost& host, const char* firmwareFile, FirmwareImage& image)
{
    if (ReadImage(firmwareFile, image))
        return 1;
    image.clear();
    host.ShowMessageBox("Error", std::string("Cannot find \"") + firmwareFile + "\" file.");
    return 0;
}

} // namespace nicfw
