#pragma once

// The few C library calls that the two platforms spell differently, each a
// one-line inline here and in the Windows file of this name.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace nicfw {

// Whose state folder and files these are: the effective user.
using UserId = uid_t;
inline UserId CurrentUser() { return ::geteuid(); }

// A byte of a stream that only this thread reads.
inline int ReadByteUnlocked(std::FILE* file) { return getc_unlocked(file); }

inline bool UtcTimeOf(std::time_t seconds, std::tm& out) { return ::gmtime_r(&seconds, &out) != nullptr; }

// strptime(): where the parse ended, nullptr when the text did not match.
inline const char* ParseTime(const char* text, const char* format, std::tm& out)
{
    return ::strptime(text, format, &out);
}
// The seconds since the epoch of a broken-down UTC time.
inline std::time_t UtcSecondsOf(std::tm& parts) { return ::timegm(&parts); }

inline int SetEnvironment(const char* name, const char* value) { return ::setenv(name, value, 1); }

} // namespace nicfw
