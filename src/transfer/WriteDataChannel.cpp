#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/Log.h"
#include "platform/Wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace nicfw {
namespace {

using ftp::kLogCategory;

// The image is looked up like nicfw.inf: by its bare name in the current
// directory. A name with a slash or a symbolic link never leads elsewhere;
// O_NONBLOCK keeps a FIFO of that name from blocking the open.
UniqueFd OpenImage(const char* name)
{
    if (std::strchr(name, '/') != nullptr) {
        LogFailure(kLogCategory, "open \"%s\": not a name in the current directory", name);
        return {};
    }
    UniqueFd file(openat(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file)
        LogFailure(kLogCategory, "open \"%s\": %s", name, std::strerror(errno));
    return file;
}

std::int64_t ImageSize(int fd)
{
    struct stat status{};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
}

// Reads like fread(): up to `size` bytes, short only at the end of the file,
// which sets `atEnd`. -1 on an error, whatever was read before it.
ssize_t ReadChunk(int fd, std::uint8_t* buffer, std::size_t size, bool& atEnd)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = read(fd, buffer + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            LogFailure(kLogCategory, "read (image): %s", std::strerror(errno));
            return -1;
        }
        if (got == 0) {
            atEnd = true;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(filled);
}

} // namespace

int WriteDataChannel(Services& services, DialogHost& host, int dataSocket, const char* firmwareFile)
{
    const UniqueFd file = OpenImage(firmwareFile);
    if (!file) {
        host.ShowMessageBox("Error", std::string("Cannot find \"") + firmwareFile + "\" file.");
        return 0;
    }
    const std::int64_t total = ImageSize(file.Get());
    std::int64_t sent = 0;
    host.ReportTransfer(sent, total);

    bool atEnd = false;
    while (!atEnd) {
        // The pause keeps dialog 133 painted and paces the card.
        WaitPumpingMs(services, ftp::kChunkPauseMs);
        std::uint8_t chunk[ftp::kChunkSize];
        const ssize_t got = ReadChunk(file.Get(), chunk, sizeof chunk, atEnd);
        if (got < 0) {
            // The card gets what was sent so far as a complete image.
            host.ShowMessageBox("Info", "fread() returned error");
            break;
        }
        // The read that meets the end may give 0 bytes; sending them is harmless.
        if (!ftp::SendOnce(dataSocket, chunk, static_cast<std::size_t>(got), "image data"))
            return 0;
        sent += got;
        host.ReportTransfer(sent, total);
    }
    return 1;
}

} // namespace nicfw
