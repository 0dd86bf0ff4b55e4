/*
 * In the Windows build, adds `doctor` and `report` as LinuxOnlyCommand instances. These accept the
 * Linux build's flags and options, so a Linux command line parses. Each run then prints one
 * refusal and returns kExitUsage.
 */
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Session.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nicfw::cli {
namespace {

// doctor and report judge and pack a Linux host's state. On Windows the
// names stay, with the options of the Linux build, so that a script or an
// administrator who reads the Linux manual gets a clear answer.
class LinuxOnlyCommand final : public Command {
public:
    LinuxOnlyCommand(std::string name, std::string description, std::vector<std::string> flags,
                     std::vector<std::string> options)
        : name_(std::move(name)), description_(std::move(description)), flags_(std::move(flags)),
          options_(std::move(options))
    {
    }

    CLI::App* Register(CLI::App& app) override
    {
        // The description keeps the Linux text with a suffix, so help output shows that the
        // command is present but inert.
        CLI::App* command = app.add_subcommand(name_, description_ + " (Linux build only)");
        // All flags share flagged_, and all options share ignored_. Their values are parsed and
        // then discarded, which avoids an unknown-option error when the command is given the Linux
        // arguments.
        for (const std::string& flag : flags_)
            command->add_flag(flag, flagged_, "As in the Linux build");
        for (const std::string& option : options_)
            command->add_option(option, ignored_, "As in the Linux build");
        return command;
    }
    // Startup is skipped because the command does nothing that needs it.
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        session.Streams().err << "nicfw-cli: " << name_
                              << " is in the Linux build only: run it on a Linux host on the cards' LAN" << std::endl;
        // This is the same usage code that the Linux `report` gives for a refused trace, so
        // scripts see a refusal rather than a failed run.
        return kExitUsage;
    }

private:
    std::string name_;
    std::string description_;
    std::vector<std::string> flags_;
    std::vector<std::string> options_;
    std::string ignored_;
    bool flagged_ = false;
};

} // namespace

void AddPlatformCommands(std::vector<std::unique_ptr<Command>>& commands)
{
    // `doctor` takes only the --json flag, and `report` takes only the -o,--output option.
    commands.push_back(std::make_unique<LinuxOnlyCommand>("doctor", "Check what a download needs of this host",
                                                          std::vector<std::string>{"--json"},
                                                          std::vector<std::string>{}));
    commands.push_back(std::make_unique<LinuxOnlyCommand>("report", "Write one archive for a bug report",
                                                          std::vector<std::string>{},
                                                          std::vector<std::string>{"-o,--output"}));
}

} // namespace nicfw::cli
