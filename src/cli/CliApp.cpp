#include "cli/CliApp.h"

#include "cli/Commands.h"
#include "cli/Session.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace nicfw::cli {

int RunCli(int argc, const char* const* argv, CliStreams& streams)
{
    CLI::App app{"Replaces the firmware of printer LAN cards. Reads nicfw.inf and the image it names "
                 "from the current directory.",
                 "nicfw-cli"};
    app.require_subcommand(1, 1);

    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeListCommand());
    commands.push_back(MakeDescribeCommand());
    commands.push_back(MakeShowCommand());
    commands.push_back(MakeDownloadCommand());
    commands.push_back(MakeCheckCommand());
    commands.push_back(MakeHistoryCommand());

    std::vector<std::pair<CLI::App*, Command*>> registered;
    for (const auto& command : commands)
        registered.emplace_back(command->Register(app), command.get());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, streams.out, streams.err);
        return code == 0 ? kExitSuccess : kExitUsage;
    }

    for (const auto& [subcommand, command] : registered) {
        if (!subcommand->parsed())
            continue;
        Session session(streams);
        if (command->NeedsStartup() && !session.Start())
            return kExitUsage;
        return command->Run(session);
    }
    return kExitUsage;
}

} // namespace nicfw::cli
