#pragma once

#include <optional>
#include <ostream>

namespace nicfw {

// nicfw's --help and --version, answered from the raw command line before
// the application object exists, so that asking needs no display. Prints
// the answer to `out` and returns the exit code; nothing when the window is
// to start. A folder of either name is given as ./--help.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out);

} // namespace nicfw
