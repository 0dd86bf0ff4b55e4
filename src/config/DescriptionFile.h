#pragma once

#include "config/FirmwareDescription.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace nicfw {

// The readers behind ReadDescriptionFile and CheckOldVersion, on a stream
// that the caller opened (in binary mode: the text conventions of nicfw.inf
// are applied here) and still owns. They rewind it before every pass.
int ReadDescriptionStream(FirmwareDescription& description, std::FILE* file);
int CheckOldVersionStream(const char* version, std::FILE* file);

// nicfw.inf of the current directory as bytes, opened as the readers open
// it (a regular file, never through a symbolic link); nothing when it cannot
// be read or holds more than `maxBytes`, with the reason in `why`.
std::optional<std::string> ReadDescriptionBytes(std::size_t maxBytes, std::string& why);

} // namespace nicfw
