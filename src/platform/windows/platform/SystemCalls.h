#pragma once

// The few C library calls that the two platforms spell differently (see the
// POSIX file of this name).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace nicfw {

// Windows has no user ids: the state folder's checks compare owners with
// the process token's own user, and this value only stands in for it.
using UserId = unsigned;
inline UserId CurrentUser() { return 0; }

inline int ReadByteUnlocked(std::FILE* file) { return _getc_nolock(file); }

inline bool UtcTimeOf(std::time_t seconds, std::tm& out) { return ::gmtime_s(&out, &seconds) == 0; }

// The C runtime has no strptime: std::get_time reads the same formats.
inline const char* ParseTime(const char* text, const char* format, std::tm& out)
{
    std::istringstream in(text);
    in >> std::get_time(&out, format);
    if (in.fail())
        return nullptr;
    const std::streamoff used = in.eof() ? static_cast<std::streamoff>(std::strlen(text)) : std::streamoff(in.tellg());
    return text + used;
}
inline std::time_t UtcSecondsOf(std::tm& parts) { return ::_mkgmtime(&parts); }

inline int SetEnvironment(const char* name, const char* value) { return ::_putenv_s(name, value); }

} // namespace nicfw
