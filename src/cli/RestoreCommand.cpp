/*
 * Implements the restore subcommand, which writes a card's backed-up settings back to it and
 * checks that the card reports them. Run first settles which backup and which card are meant. It
 * tries discovery, then a backup whose saved IP matches the address, then a neighbour entry pinned
 * to the backup's MAC. It then refuses a backup of another card, shows the changes, asks unless
 * --yes is given, and restores under an InterruptGuard. Record ends each path past the host-right
 * check, writing one history entry and the closing text or JSON, and FindWayOn adds a retry
 * command after a failed restore.
 */
#include "backup/SettingsBackup.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "config/Startup.h"
#include "history/CardActionEntry.h"
#include "history/DownloadRecorder.h"
#include "hostnet/HostCommands.h"
#include "platform/FixedText.h"
#include "protocol/CardTable.h"
#include "restore/CardRestore.h"
#include "restore/RestorePlan.h"
#include "trace/TracedDialogs.h"
#include "workflow/DownloadWorkflow.h"

#include <istream>
#include <ostream>
#include <string>
#include <utility>

namespace nicfw::cli {
namespace {

// A word as the shell reads it back: quoted unless it is plainly safe.
std::string ShellWord(const std::string& word)
{
    // Only letters, digits and a few punctuation marks count as plain; an empty word is always
    // quoted, as ''.
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                              "0123456789-_./:=+@%,") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Rebuilds the command line that restores from the same file by MAC, keeping the interface when
// one was chosen, with each value quoted for the shell.
std::string RetryCommand(const std::string& macText, const std::filesystem::path& file,
                         const std::string& interfaceName)
{
    std::string command = "nicfw-cli";
    if (!interfaceName.empty())
        command += " --interface " + ShellWord(interfaceName);
    return command + " restore " + ShellWord(macText) + " --from " + ShellWord(file.string());
}

std::string MacText(const CardParameters& record)
{
    char text[20];
    FormatMacText(record.macAddress, text);
    return text;
}

std::string IpText(const CardParameters& record)
{
    char text[20];
    FormatIpText(record.ipAddress, text);
    return text;
}

// Puts a card's saved settings back: the newest backup of the card, or the
// file given, after showing what changes and asking.
class RestoreCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("restore", "Write a card's saved settings back to it and verify them");
        command->add_option("ADDRESS", address_, "The card's IP or MAC address as `list` shows it")->required();
        command->add_option("--from", from_, "The backup file (default: the newest backup of the card)");
        command->add_flag("--yes,-y", yes_, "Write without asking");
        command->add_flag("--json", json_, "Machine-readable output");
        return command;
    }
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        // A failed interface preparation returns the usage code before any card is looked for.
        if (!session.PrepareInterface())
            return kExitUsage;
        Services& services = session.GetServices();
        MainDialogState& state = session.State();
        // An empty interface name is passed on as nullptr rather than as an empty string.
        const char* interfaceName = state.networkInterface[0] != '\0' ? state.networkInterface : nullptr;
        const std::filesystem::path folder = BackupsFolderPath(CurrentStateEnvironment());

        std::filesystem::path file = from_;
        std::optional<SettingsBackup> backup;
        // A --from file is loaded before any card lookup, so an unreadable file ends the run at
        // once with the usage code.
        if (!file.empty() && !Load(streams, file, backup))
            return kExitUsage;
        std::optional<CardParameters> card = FindCard(services, address_, interfaceName, &state.discoveryNotes);
        // Example: a card reset to factory settings no longer answers at the IP that was given.
        // This loop takes the first listed backup whose saved IP equals that address, so that the
        // card can be looked for by that backup's MAC instead.
        if (!card && !backup && ParseIpv4(address_.c_str())) {
            // Back on factory settings the card no longer answers at its
            // own address: its newest backup says which MAC to look for.
            for (const BackupListEntry& entry : ListBackups(folder)) {
                if (entry.backup && IpText(entry.backup->settings) == address_) {
                    file = entry.path;
                    backup = entry.backup;
                    break;
                }
            }
        }
        // Retries discovery by the backup's MAC when the given address names this backup by its
        // MAC or its saved IP; a --from file of another card is left for the mismatch check below.
        if (!card && backup && (address_ == backup->macText || address_ == IpText(backup->settings)))
            card = FindCard(services, backup->macText, interfaceName, &state.discoveryNotes);
        // Only a MAC address with neither a card nor a backup gets here.
        if (!card && !backup && ParseMacText(address_.c_str())) {
            // No discovery lists the card (its address is shared): its newest backup says where it was.
            if (const std::optional<std::filesystem::path> newest = NewestBackupFor(folder, address_)) {
                file = *newest;
                if (!Load(streams, file, backup))
                    return kExitUsage;
            }
        }

        AnswerPolicy policy;
        policy.json = json_;
        TerminalDialogHost terminal(streams, policy);
        TracedDialogs dialogs(terminal, services.trace);
        RestoreHost host(services, dialogs);
        // This last way needs the right to change host routes and a prepared download state;
        // without either, the card stays unfound and the run ends as no such card.
        if (!card && backup && address_ == backup->macText && host.CheckHostChangeRight()
            && InitializeDownloadState(state)) {
            // Asked where it answers through a neighbour entry pinned to its MAC.
            const InterruptGuard interrupts(host.HostChanges());
            card = host.FindByMac(backup->macText, interfaceName, state.hostAddress, IpText(backup->settings));
        }
        if (!card)
            return session.NoSuchCard(address_);
        // With no backup chosen yet, the newest backup for the MAC that the card itself reported
        // is loaded.
        if (!backup) {
            const std::optional<std::filesystem::path> newest = NewestBackupFor(folder, MacText(*card));
            if (!newest) {
                streams.err << "nicfw-cli: no backup of " << MacText(*card) << " in " << folder.string() << std::endl;
                return kExitUsage;
            }
            file = *newest;
            if (!Load(streams, file, backup))
                return kExitUsage;
        }
        // A backup chosen by --from or by address can belong to another card, so the MACs are
        // compared before anything is written; a mismatch exits with the usage code.
        if (backup->macText != MacText(*card)) {
            streams.err << "nicfw-cli: " << file.string() << ": it holds the settings of " << backup->macText
                        << ", not of the card at " << address_ << " (" << MacText(*card) << ")" << std::endl;
            return kExitUsage;
        }

        // The entry is stamped with wall time here; Record later sets its duration from a tick
        // count.
        HistoryEntry entry = CardActionEntry(kFaceCli, kHistoryActionRestore, *card, services.clock.WallMs());
        entry.backupFile = file.string();
        KnownFromBackup(entry, backup->settings);
        // As a download: refused before the card is touched, and before the question.
        if (!host.CheckHostChangeRight()) {
            dialogs.ShowMessageBox(kStartupCaption, kNoHostChangeRightText);
            // A refusal is still recorded in history, with the Refused result and the usage exit
            // code.
            return Record(session, entry, services.clock.TickMs(), RestoreResult::Refused, IpText(backup->settings));
        }

        // The changes compare the card's present parameters with the record that would be written
        // back.
        const std::vector<FieldChange> changes = SettingsChanges(*card, WriteBackRecord(*backup));
        ShowPlan(streams, file, *backup, *card, changes);
        if (!yes_) {
            // Without a terminal the run exits with the usage code and no history entry; a No
            // answer is recorded as declined.
            switch (Ask(streams)) {
            case Answer::Yes:
                break;
            case Answer::NoTerminal:
                return kExitUsage;
            case Answer::No:
                return Record(session, entry, services.clock.TickMs(), std::nullopt, IpText(backup->settings));
            }
        }

        // Called on every path here, since the earlier call ran only when the card had to be found
        // through a neighbour entry.
        if (!InitializeDownloadState(state)) {
            streams.err << "nicfw-cli: this host's own IPv4 address cannot be found" << std::endl;
            return kExitFailure;
        }
        // The time taken starts once the question is answered.
        const std::int64_t startTick = services.clock.TickMs();
        // Unreachable is the starting value, and Outcome reports it as the card not being reached.
        RestoreResult result = RestoreResult::Unreachable;
        {
            // SIGINT and SIGTERM put the host's entries back before the process ends.
            const InterruptGuard interrupts(host.HostChanges());
            result = host.Restore(state.hostAddress, *backup, *card);
        }
        std::optional<WayOn> wayOn;
        // Only an unconfirmed or an unreachable result gets a way on; Verified, Refused and
        // RouteRefused do not.
        if (result == RestoreResult::NotVerified || result == RestoreResult::Unreachable)
            wayOn = FindWayOn(session, host, *backup, file, result);
        return Record(session, entry, startTick, result, IpText(backup->settings), host.Refusal(), wayOn);
    }

private:
    bool Load(CliStreams& streams, const std::filesystem::path& path, std::optional<SettingsBackup>& backup)
    {
        BackupRead read = ReadBackupFile(path);
        if (!read.backup) {
            streams.err << "nicfw-cli: " << path.string() << ": " << read.reason << std::endl;
            return false;
        }
        backup = std::move(read.backup);
        return true;
    }

    void ShowPlan(CliStreams& streams, const std::filesystem::path& file, const SettingsBackup& backup,
                  const CardParameters& card, const std::vector<FieldChange>& changes)
    {
        // JSON mode writes one restore event that carries the change list; text mode prints the
        // heading and one line per change, or a note that nothing changes.
        if (json_) {
            nlohmann::json list = nlohmann::json::array();
            for (const FieldChange& change : changes)
                list.push_back({{"field", change.name}, {"now", change.now}, {"restored", change.restored}});
            streams.out << Dump({{"event", "restore"},
                                 {"mac", backup.macText},
                                 {"address", IpText(card)},
                                 {"from", file.string()},
                                 {"savedAt", UtcTimeText(backup.facts.savedAt)},
                                 {"changes", list}})
                        << std::endl;
            return;
        }
        streams.out << RestorePlanHeading(file, backup, card) << '\n';
        if (changes.empty())
            streams.out << "  " << kRestoreNothingChanges << '\n';
        for (const FieldChange& change : changes)
            streams.out << "  " << RestoreChangeLine(change) << '\n';
        streams.out << std::flush;
    }

    // After a restore that failed: the card as its backup names it, where it
    // answers now, and the command that tries again.
    struct WayOn {
        std::string text;
        std::optional<std::string> answersAt;
        std::string retry;
    };

    WayOn FindWayOn(Session& session, RestoreSteps& host, const SettingsBackup& backup,
                    const std::filesystem::path& file, RestoreResult result)
    {
        const MainDialogState& state = session.State();
        const char* interfaceName = state.networkInterface[0] != '\0' ? state.networkInterface : nullptr;
        // Looks the card up by MAC again, so the message can say where it answers now, which after
        // a failed restore may differ from the saved IP.
        const std::optional<CardParameters> now =
            host.FindByMac(backup.macText, interfaceName, state.hostAddress, IpText(backup.settings));
        const RestoreFailure failure =
            result == RestoreResult::NotVerified ? RestoreFailure::NotVerified : RestoreFailure::Unreachable;
        WayOn wayOn;
        wayOn.text = RestoreFailureText(backup, failure, now);
        if (now)
            wayOn.answersAt = IpText(*now);
        // An absent interface is passed as an empty string, which RetryCommand leaves out of the
        // command.
        wayOn.retry = RetryCommand(backup.macText, file, interfaceName != nullptr ? interfaceName : "");
        return wayOn;
    }

    enum class Answer { Yes, No, NoTerminal };

    // As a download asks: on the terminal, and on standard error when
    // standard output carries JSON.
    Answer Ask(CliStreams& streams)
    {
        // Without a terminal no one can answer, so the restore stops rather than taking the lack
        // of an answer as no.
        if (!streams.terminal) {
            streams.err << "nicfw-cli: restore asks before it writes: run it on a terminal, or give --yes"
                        << std::endl;
            return Answer::NoTerminal;
        }
        (json_ ? streams.err : streams.out) << "Write these settings to the card? [y/N] " << std::flush;
        std::string answer;
        std::getline(streams.in, answer);
        // Only "y", "Y" or "yes" exactly count as consent; any other text, including an empty line
        // or the end of input, is No.
        return answer == "y" || answer == "Y" || answer == "yes" ? Answer::Yes : Answer::No;
    }

    // The exit code and the closing line of a restore that ran or was refused.
    static std::pair<int, std::string> Outcome(RestoreResult result, const std::string& address,
                                               const std::string& refusal)
    {
        switch (result) {
        case RestoreResult::Verified:
            return {kExitSuccess, "Settings restored: the card at " + address + " reports them."};
        case RestoreResult::NotVerified:
            return {kExitFailure,
                    "Settings written, but the card at " + address + " did not confirm them within 30 seconds."};
        case RestoreResult::Unreachable:
            break;
        case RestoreResult::Refused:
            return {kExitUsage, ""}; // the message box has said why
        case RestoreResult::RouteRefused:
            return {kExitUsage, HostChangeRefusalText(refusal)};
        }
        // Reached only for Unreachable.
        return {kExitFailure,
                "The card cannot be reached: the host route or neighbour entry failed, or it did not answer."};
    }

    // The end: the history line, the outcome, the exit code. No result: the
    // administrator declined at the question, and nothing was written.
    int Record(Session& session, HistoryEntry& entry, std::int64_t startTick, std::optional<RestoreResult> result,
               const std::string& address, const std::string& refusal = {},
               const std::optional<WayOn>& wayOn = std::nullopt)
    {
        CliStreams& streams = session.Streams();
        entry.result = result ? HistoryResultOf(*result) : kHistoryResultDeclined;
        // Refusals and declines pass the current tick, so their duration is about zero; a restore
        // passes the tick taken after the question.
        entry.wallMs = session.GetServices().clock.TickMs() - startTick;
        session.AddToHistory(entry);

        // No result: the administrator declined at the question, a failure
        // to do what was asked.
        const auto [exit, text] = result ? Outcome(*result, address, refusal)
                                         : std::pair<int, std::string>(kExitFailure,
                                                                       "Declined: nothing was written to the card.");
        // In JSON mode, a retry event, when there is one, comes before the end event that carries
        // the exit code.
        if (json_) {
            if (wayOn) {
                streams.out << Dump({{"event", "retry"},
                                     {"text", wayOn->text},
                                     {"answersAt", wayOn->answersAt ? nlohmann::json(*wayOn->answersAt) : nullptr},
                                     {"command", wayOn->retry}})
                            << std::endl;
            }
            streams.out << Dump({{"event", "end"}, {"exit", exit}, {"text", text}}) << std::endl;
            return exit;
        }
        // Success text goes to standard output, and any other text to standard error with the
        // program prefix; an empty text, as for Refused, prints nothing.
        if (!text.empty())
            (exit == kExitSuccess ? streams.out : streams.err) << (exit == kExitSuccess ? "" : "nicfw-cli: ") << text
                                                               << std::endl;
        // In text mode the retry advice follows the closing line, on standard error.
        if (wayOn)
            streams.err << "nicfw-cli: " << wayOn->text << '\n' << "To try again: " << wayOn->retry << std::endl;
        return exit;
    }

    std::string address_;
    std::string from_;
    bool yes_ = false;
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> MakeRestoreCommand()
{
    return std::make_unique<RestoreCommand>();
}

} // namespace nicfw::cli
