#pragma once

#include "cli/TerminalDialogHost.h"

namespace nicfw::cli {

// Exit codes of nicfw-cli.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailure = 1,
    kExitUsage = 2,             // usage errors and start-up refusals
    kExitSettingsNotRestored = 3, // firmware stored, settings not confirmed
};

// Runs one nicfw-cli command line; returns its exit code.
int RunCli(int argc, const char* const* argv, CliStreams& streams);

} // namespace nicfw::cli
