#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace nicfw {

struct ReportMember {
    std::string name;   // a plain file name: the archive has no folders
    std::vector<std::uint8_t> bytes;
};

// The members as a gzip-compressed tar (POSIX pax), each a regular file of
// mode 0600 owned by nobody in particular (uid and gid 0, no names), dated
// `when`. Empty with `error` set when libarchive failed.
std::vector<std::uint8_t> PackReport(const std::vector<ReportMember>& members, std::time_t when, std::string& error);

// Writes `bytes` to `path` as a new file of mode 0600: written beside it and
// renamed onto it, so a crash never leaves half an archive under the name
// and a symbolic link there is replaced, never followed. False with `error`
// set when it could not.
bool WritePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

} // namespace nicfw
