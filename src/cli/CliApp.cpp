#include "cli/CliApp.h"

#include "cli/Commands.h"
#include "cli/Session.h"
#include "netif/NetworkInterface.h"
#include "state/StateFolder.h"
#include "platform/SystemCalls.h"
#include "platform/Version.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nicfw::cli {

int RunCli(int argc, const char* const* argv, CliStreams& streams)
{
    CLI::App app{"Replaces the firmware of printer LAN cards. Reads nicfw.inf and the image it names "
                 "from the current directory.",
                 "nicfw-cli"};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("nicfw-cli ") + kToolVersion, "Print the version and exit");
    std::string interfaceName;
    CLI::Option* interfaceOption =
        app.add_option("--interface", interfaceName,
                       "Find the cards through this network interface and use its address "
                       "(default: $NICFW_INTERFACE; without either the routes decide)")
            ->type_name("IF")
            ->check([](const std::string& name) { return name.empty() ? std::string("empty interface name") : std::string(); });
    std::string tracePath;
    app.add_option("--trace", tracePath,
                   "Record every packet of the command, its dialogs and host changes in a pcapng file for "
                   "Wireshark (the card's secret masked)")
        ->type_name("FILE")
        ->check([](const std::string& path) { return path.empty() ? std::string("empty file name") : std::string(); });

    bool system = false;
    app.add_flag("--system", system,
                 std::string("Keep backups and history in the folder that root and every member of the group nicfw "
                             "share (") + kSystemStateFolder + ", in place of $NICFW_STATE_DIR)");

    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeListCommand());
    commands.push_back(MakeDescribeCommand());
    commands.push_back(MakeShowCommand());
    commands.push_back(MakeDownloadCommand());
    commands.push_back(MakeCheckCommand());
    commands.push_back(MakeHistoryCommand());
    commands.push_back(MakeBackupCommand());
    commands.push_back(MakeBackupsCommand());
    commands.push_back(MakeRestoreCommand());
    commands.push_back(MakeRecoverCommand());
    AddPlatformCommands(commands);

    std::vector<std::pair<CLI::App*, Command*>> registered;
    for (const auto& command : commands) {
        CLI::App* subcommand = command->Register(app);
        // --interface and --trace before or after the command's name alike.
        subcommand->fallthrough();
        registered.emplace_back(subcommand, command.get());
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error, streams.out, streams.err);
        return code == 0 ? kExitSuccess : kExitUsage;
    }

    // Every place that keeps state reads the variable, children included.
    if (system)
        SetEnvironment("NICFW_STATE_DIR", kSystemStateFolder);
    if (const auto problem = SharedFolderProblem(StateFolderPath(CurrentStateEnvironment()), CurrentUser(), system)) {
        streams.err << "nicfw-cli: " << *problem << std::endl;
        return kExitUsage;
    }

    for (const auto& [subcommand, command] : registered) {
        if (!subcommand->parsed())
            continue;
        Session session(streams);
        session.SetInterface(interfaceOption->count() != 0 ? interfaceName : InterfaceFromEnvironment());
        if (!tracePath.empty() && !session.StartTrace(tracePath))
            return kExitUsage;
        if (command->NeedsStartup() && !session.Start())
            return kExitUsage;
        return command->Run(session);
    }
    return kExitUsage;
}

} // namespace nicfw::cli
