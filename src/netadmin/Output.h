#pragma once

#include <string>

namespace nicfw::netadmin {

// One line to standard output (an answer) or standard error (a
// diagnostic, after "nicfw-netadmin: "), written whole at once. Bytes that
// are not printable ASCII become "?", so a line stays one line whatever
// ip or a file said. A reader that is gone is no error.
void Answer(const std::string& line);
void Diagnose(const std::string& line);

} // namespace nicfw::netadmin
