#pragma once

namespace nicfw::cli {

// Exit codes of nicfw-cli.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailure = 1,
    kExitUsage = 2,               // usage errors, start-up refusals, refusals before a card is touched
    kExitSettingsNotRestored = 3, // firmware stored, settings not confirmed
};

} // namespace nicfw::cli
