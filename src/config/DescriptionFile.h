#pragma once

#include "config/FirmwareDescription.h"

#include <cstdio>

namespace nicfw {

// The readers behind ReadDescriptionFile and CheckOldVersion, on a stream
// that the caller opened (in binary mode: the text conventions of nicfw.inf
// are applied here) and still owns. They rewind it before every pass.
int ReadDescriptionStream(FirmwareDescription& description, std::FILE* file);
int CheckOldVersionStream(const char* version, std::FILE* file);

} // namespace nicfw
