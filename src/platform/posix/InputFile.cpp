#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace nicfw {

InputFile OpenInputFile(const char* name, bool followLinks)
{
    InputFile file;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; no
    // child process inherits the descriptor.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(name, flags));
    if (!fd) {
        file.status = errno == ENOENT ? InputFile::Status::Missing : InputFile::Status::CannotOpen;
        file.error = std::strerror(errno);
        return file;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        file.error = std::strerror(errno);
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.status = InputFile::Status::NotRegular;
        return file;
    }
    file.status = InputFile::Status::Opened;
    file.size = status.st_size;
    file.fd = std::move(fd);
    return file;
}

} // namespace nicfw
