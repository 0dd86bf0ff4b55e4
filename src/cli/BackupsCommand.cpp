/*
 * Implements the `backups` subcommand. It shows every file that ListBackups finds in the backups
 * folder: the readable ones newest first, then the unreadable ones with their problem. With --json
 * it prints one object holding the folder and an array; otherwise it prints one aligned line per
 * file, or a note when there are none.
 */
#include "backup/BackupSummary.h"
#include "backup/SettingsBackup.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"

#include <iomanip>
#include <ostream>

namespace nicfw::cli {
namespace {

class BackupsCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("backups", "List the saved settings files, newest first");
        command->add_flag("--json", json_, "Machine-readable output");
        return command;
    }
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        std::ostream& out = session.Streams().out;
        const std::filesystem::path folder = BackupsFolderPath(CurrentStateEnvironment());
        const std::vector<BackupListEntry> entries = ListBackups(folder);
        if (json_) {
            nlohmann::json list = nlohmann::json::array();
            for (const BackupListEntry& entry : entries) {
                // An unreadable file gives only its path and the problem in JSON.
                if (!entry.backup) {
                    list.push_back({{"path", entry.path.string()}, {"problem", entry.problem}});
                    continue;
                }
                const SettingsBackup& backup = *entry.backup;
                const BackupSummary summary = SummarizeBackup(backup);
                list.push_back({{"mac", backup.macText},
                                {"ip", summary.ip},
                                {"name", summary.name},
                                {"firmwareVersion", summary.firmwareVersion},
                                {"savedAt", summary.savedAt},
                                {"newVersion", backup.facts.newVersion},
                                {"path", entry.path.string()}});
            }
            // The JSON form is printed even for an empty folder, with an empty array and no "No
            // backups" note.
            out << Dump({{"folder", folder.string()}, {"backups", list}}) << std::endl;
            return kExitSuccess;
        }
        if (entries.empty()) {
            out << "No backups in " << folder.string() << std::endl;
            return kExitSuccess;
        }
        for (const BackupListEntry& entry : entries) {
            if (!entry.backup) {
                out << "(unreadable: " << entry.problem << ")  " << entry.path.string() << '\n';
                continue;
            }
            const BackupSummary summary = SummarizeBackup(*entry.backup);
            out << entry.backup->macText << "  " << summary.savedAt << "  " << std::left << std::setw(15) << summary.ip
                << "  " << std::setw(5) << summary.firmwareVersion << "  " << summary.name << "  "
                << entry.path.string() << '\n';
        }
        // Lines end with '\n' rather than endl, so the stream is flushed once here at the end.
        out << std::flush;
        return kExitSuccess;
    }

private:
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> MakeBackupsCommand()
{
    return std::make_unique<BackupsCommand>();
}

} // namespace nicfw::cli
