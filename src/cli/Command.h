#pragma once

#include <CLI/CLI.hpp>

namespace nicfw::cli {

class Session;

// One subcommand of nicfw-cli: its own options, and what it does with a
// started session. The dispatcher (CliApp.cpp) is only the list of them.
class Command {
public:
    virtual ~Command() = default;
    // Adds the subcommand and its options to `app`; returns the subcommand.
    virtual CLI::App* Register(CLI::App& app) = 0;
    // Whether the command reads nicfw.inf: those start with the same checks
    // and messages as the window. Commands that only read the state folder
    // do without.
    virtual bool NeedsStartup() const { return true; }
    virtual int Run(Session& session) = 0;
};

} // namespace nicfw::cli
