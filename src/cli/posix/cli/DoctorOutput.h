#pragma once

#include <ostream>

namespace nicfw::cli {

class Session;

// Runs doctor's checks for the session's interface and writes them to
// `out` as `nicfw-cli doctor` prints them: a line per check, or with `json`
// an object per check and then the summary. The exit code: 0 when every
// check passed, 1 otherwise.
int WriteDoctorReport(Session& session, std::ostream& out, bool json);

} // namespace nicfw::cli
