#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "workflow/DownloadOperations.h"
#include "workflow/DownloadWorkflow.h"

#include <ostream>

namespace nicfw::cli {
namespace {

int ExitCodeOf(DownloadResult result)
{
    switch (result) {
    case DownloadResult::Complete:
        return kExitSuccess;
    case DownloadResult::SettingsNotConfirmed:
        return kExitSettingsNotRestored;
    case DownloadResult::Refused:
        return kExitUsage;
    default:
        return kExitFailure;
    }
}

class DownloadCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("download", "Store the image on one card and restore its settings");
        command->add_flag("--json", policy_.json, "Machine-readable output");
        command->add_option("ADDRESS", address_, "The card's IP or MAC address as `list` shows it")->required();
        command->add_flag("--yes,-y", policy_.yes, "Answer every question as a confirming user would");
        command->add_option("--max-waits", policy_.maxWaits, "With --yes: how often to wait again for the card")
            ->check(CLI::NonNegativeNumber)
            ->default_val(2);
        return command;
    }

    int Run(Session& session) override
    {
        const int row = session.DiscoverCard(address_);
        if (row < 0)
            return kExitUsage;
        MainDialogState& state = session.State();
        InitializeDownloadState(state);
        session.List().Select(row);

        CliStreams& streams = session.Streams();
        TerminalDialogHost dialogs(streams, policy_);
        NetworkDownloadOperations operations(session.GetServices(), dialogs, session.List());
        DownloadWorkflow workflow(session.GetServices(), dialogs, session.List(), state, operations);
        const int exit = ExitCodeOf(workflow.RunFirmwareDownload());
        if (exit != kExitSuccess && dialogs.ImageStored())
            PrintSavedSettings(streams, state);
        if (policy_.json)
            streams.out << Dump({{"event", "end"}, {"exit", exit}}) << std::endl;
        return exit;
    }

private:
    // The card came back with its factory settings and they were not
    // restored: what it had before is the administrator's only record of them.
    static void PrintSavedSettings(CliStreams& streams, const MainDialogState& state)
    {
        streams.err << "nicfw-cli: the card's settings were not restored; before the download they were:" << '\n';
        WriteParameters(streams.err, state.savedSettings, "  ");
    }

    AnswerPolicy policy_;
    std::string address_;
};

} // namespace

std::unique_ptr<Command> MakeDownloadCommand()
{
    return std::make_unique<DownloadCommand>();
}

} // namespace nicfw::cli
