#include "backup/SettingsBackup.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "history/CardActionEntry.h"
#include "history/DownloadRecorder.h"
#include "protocol/CardSettings.h"
#include "protocol/CardTable.h"
#include "restore/CardRestore.h"

#include <ostream>

namespace nicfw::cli {
namespace {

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
        if (!session.PrepareInterface())
            return kExitUsage;
        Services& services = session.GetServices();
        const char* interfaceName = session.State().networkInterface;
        const std::optional<CardParameters> found =
            FindCard(services, address_, interfaceName[0] != '\0' ? interfaceName : nullptr);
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
            entry.wallMs = services.clock.TickMs() - startTick;
            session.AddToHistory(entry);
        };

        CardParameters settings;
        ReplyDatagrams replies;
        bool read = false;
        for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt)
            read = ReadCardSettings(services, ipText, settings, replies) != 0 && !replies.empty();
        if (!read || MacMatches(macText, settings) == 0) {
            record(kHistoryResultFailed);
            streams.err << "nicfw-cli: the card at " << ipText << " did not answer with its settings" << std::endl;
            return kExitFailure;
        }

        const StateEnvironment environment = CurrentStateEnvironment();
        const BackupWritten written =
            WriteBackup(BackupsFolderPath(environment), environment.user, environment.home, replies, settings,
                        BackupFacts{services.clock.Seconds(), ToolVersion(), ""});
        if (written.path.empty()) {
            record(kHistoryResultRefused);
            streams.err << "nicfw-cli: " << BackupRefusal(written) << std::endl;
            return kExitUsage;
        }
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
