#pragma once

#include "cli/ExitCodes.h"
#include "cli/TerminalDialogHost.h"

namespace nicfw::cli {

// Runs one nicfw-cli command line; returns its exit code.
int RunCli(int argc, const char* const* argv, CliStreams& streams);

} // namespace nicfw::cli
