/*
 * Implements the `backup` subcommand. It finds the card by address, reaches it through a host
 * route as a download would, reads its settings up to three times and stores the replies through
 * WriteBackup. Each outcome after the card is found is added to the history with its elapsed time,
 * and usage refusals and failures exit with different codes. The route and the read run inside an
 * InterruptGuard scope, which ends the routes before the file is written.
 */
#include "backup/SettingsBackup.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "history/CardActionEntry.h"
#include "history/DownloadRecorder.h"
#include "protocol/CardSettings.h"
#include "protocol/CardTable.h"
#include "restore/CardRestore.h"
#include "trace/TracedDialogs.h"
#include "workflow/DownloadWorkflow.h"

#include <ostream>

namespace nicfw::cli {
namespace {

// The loop stops at the first read that succeeds and brings at least one reply.
constexpr int kReadAttempts = 3;

// Saves a card's current settings as a download does before it changes
// anything; the card itself only answers a query.
class BackupCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("backup", "Save one card's current settings in the backups folder");
        command->add_flag("--json", json_, "Machine-readable output");
        command->add_option("ADDRESS", address_, "The card's IP or MAC address as `list` shows it")->required();
        return command;
    }
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        // If the interface cannot be prepared, the command stops with a usage exit before any
        // discovery.
        if (!session.PrepareInterface())
            return kExitUsage;
        Services& services = session.GetServices();
        const char* interfaceName = session.State().networkInterface;
        const std::optional<CardParameters> found = FindCard(
            services, address_, interfaceName[0] != '\0' ? interfaceName : nullptr, &session.State().discoveryNotes);
        if (!found)
            return session.NoSuchCard(address_);
        char ipText[20];
        char macText[20];
        FormatIpText(found->ipAddress, ipText);
        FormatMacText(found->macAddress, macText);
        HistoryEntry entry = CardActionEntry(kFaceCli, kHistoryActionBackup, *found, services.clock.WallMs());
        const std::int64_t startTick = services.clock.TickMs();
        const auto record = [&](const char* result) {
            entry.result = result;
            // wallMs is given the milliseconds elapsed since startTick, measured on the tick
            // clock.
            entry.wallMs = services.clock.TickMs() - startTick;
            session.AddToHistory(entry);
        };

        // The card is reached as a download reaches it: through a host route
        // and neighbour entry of the run's route helper session. Without the
        // right to have them made, a card on the host's own subnet still answers.
        AnswerPolicy policy;
        policy.json = json_;
        TerminalDialogHost terminal(streams, policy);
        TracedDialogs dialogs(terminal, services.trace);
        RestoreHost host(services, dialogs);
        MainDialogState& state = session.State();
        std::string noRoute;
        // Without the right, the read is still tried directly, and the note is added only to the
        // failure message; InitializeDownloadState runs only when a route will be made.
        if (!host.CheckHostChangeRight()) {
            noRoute = "no host route could be made for it (see `nicfw-cli check`)";
        } else if (!InitializeDownloadState(state)) {
            streams.err << "nicfw-cli: this host's own IPv4 address cannot be found" << std::endl;
            return kExitFailure;
        }
        CardParameters settings;
        ReplyDatagrams replies;
        bool read = false;
        {
            // A signal ends the session: the host is left as found.
            const InterruptGuard interrupts(host.HostChanges());
            if (noRoute.empty() && !host.RouteToCard(state.hostAddress, *found)) {
                const std::string refusal = host.Refusal();
                // An empty refusal means the route failed by itself, which is recorded as failed
                // with a failure exit; a refusal text is recorded as refused with a usage exit.
                record(refusal.empty() ? kHistoryResultFailed : kHistoryResultRefused);
                if (!refusal.empty()) {
                    streams.err << "nicfw-cli: " << HostChangeRefusalText(refusal) << std::endl;
                    return kExitUsage;
                }
                streams.err << "nicfw-cli: the host route to the card at " << ipText << " could not be made"
                            << std::endl;
                return kExitFailure;
            }
            for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt)
                read = ReadCardSettings(services, ipText, settings, replies) != 0 && !replies.empty();
            // The routes are ended after the reads, inside the guard's scope, so the host is put
            // back before any file work.
            host.EndRoutes();
        }
        // An answer whose MAC is not the one discovery found counts the same as no answer.
        if (!read || MacMatches(macText, settings) == 0) {
            record(kHistoryResultFailed);
            streams.err << "nicfw-cli: the card at " << ipText << " did not answer with its settings"
                        << (noRoute.empty() ? "" : "; " + noRoute) << std::endl;
            return kExitFailure;
        }

        const StateEnvironment environment = CurrentStateEnvironment();
        const BackupWritten written =
            WriteBackup(BackupsFolderPath(environment), environment.user, environment.home, replies, settings,
                        BackupFacts{services.clock.Seconds(), ToolVersion(), ""});
        // An empty path means nothing was written; this is recorded as refused with a usage exit,
        // and the card has only been queried.
        if (written.path.empty()) {
            record(kHistoryResultRefused);
            streams.err << "nicfw-cli: " << BackupRefusal(written) << std::endl;
            return kExitUsage;
        }
        // The file path goes into the history entry before it is recorded as complete.
        entry.backupFile = written.path.string();
        record(kHistoryResultComplete);
        if (json_)
            streams.out << Dump({{"event", "backup"}, {"mac", macText}, {"path", written.path.string()}}) << std::endl;
        else
            streams.out << "Settings of " << macText << " saved to " << written.path.string() << std::endl;
        return kExitSuccess;
    }

private:
    bool json_ = false;
    std::string address_;
};

} // namespace

std::unique_ptr<Command> MakeBackupCommand()
{
    return std::make_unique<BackupCommand>();
}

} // namespace nicfw::cli
