/*
 * Writes single lines to standard output and standard error. WriteLine turns every byte outside
 * 0x20 to 0x7e into "?", adds the newline, and writes until all is out, retrying EINTR and
 * stopping without a word on any other failure.
 */
#include "netadmin/Output.h"

#include <unistd.h>

#include <cerrno>

namespace nicfw::netadmin {
namespace {

void WriteLine(int fd, std::string line)
{
    for (char& c : line) {
        // With a signed char, bytes from 0x80 up are negative and caught by the first test; with
        // an unsigned char, by the second.
        if (c < 0x20 || c > 0x7e)
            c = '?';
    }
    line += '\n';
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t count = write(fd, line.data() + done, line.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        done += static_cast<std::size_t>(count);
    }
}

} // namespace

void Answer(const std::string& line)
{
    WriteLine(STDOUT_FILENO, line);
}

void Diagnose(const std::string& line)
{
    WriteLine(STDERR_FILENO, "nicfw-netadmin: " + line);
}

} // namespace nicfw::netadmin
