#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <string>

namespace nicfw {

// A file that the tool reads by name (nicfw.inf, the firmware image),
// opened only as a regular file: a FIFO, a device (Windows' CON, NUL), a
// folder or, unless `followLinks`, a symbolic link or other reparse point
// is refused without being read, and opening never waits for a writer.
struct InputFile {
    enum class Status { Opened, Missing, CannotOpen, NotRegular };
    Status status = Status::CannotOpen;
    UniqueFd fd;            // Opened: read with read()/fdopen()
    std::int64_t size = 0;  // Opened
    std::string error;      // Missing, CannotOpen: the system's reason
};

InputFile OpenInputFile(const char* name, bool followLinks);

} // namespace nicfw
