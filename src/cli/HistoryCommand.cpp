#include "cli/CardDownload.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "history/HistoryLog.h"

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

namespace nicfw::cli {
namespace {

std::string HistoryText(const HistoryEntry& entry)
{
    std::ostringstream line;
    line << Printable(entry.time) << "  " << std::left << std::setw(3) << Printable(entry.face) << "  "
         << std::setw(8) << Printable(entry.action) << "  " << std::setw(18) << Printable(entry.name) << ' '
         << std::setw(16) << Printable(entry.ip) << ' ' << std::setw(18) << Printable(entry.mac) << ' '
         << Printable(entry.versionBefore) << " -> " << (entry.versionAfter.empty() ? "?" : Printable(entry.versionAfter))
         << "  " << Printable(entry.result);
    if (entry.endDialog != 0)
        line << " (" << entry.endDialog << ')';
    line << "  " << Seconds(entry.wallMs);
    if (!entry.backupFile.empty())
        line << "  backup " << Printable(entry.backupFile);
    line << "  dialogs";
    for (const int dialog : entry.dialogs)
        line << ' ' << dialog;
    return line.str();
}

nlohmann::json HistoryJson(const HistoryEntry& entry)
{
    nlohmann::json object = HistoryToJson(entry);
    for (auto& [key, value] : object.items()) {
        if (value.is_string())
            value = Printable(value.get<std::string>());
    }
    return object;
}

class HistoryCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("history", "Every download, restore and backup of this user, newest first");
        command->add_flag("--json", json_, "One JSON object per line, as stored");
        command->add_option("--card", card_, "Only the runs on the card with this IP or MAC address");
        return command;
    }
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        const HistoryLog::Contents history = ReadHistory();
        for (const std::string& warning : history.warnings)
            streams.err << "nicfw-cli: warning: " << Printable(warning) << std::endl;
        for (auto entry = history.entries.rbegin(); entry != history.entries.rend(); ++entry) {
            if (!card_.empty() && card_ != entry->ip && card_ != entry->mac)
                continue;
            if (json_)
                streams.out << Dump(HistoryJson(*entry)) << std::endl;
            else
                streams.out << HistoryText(*entry) << std::endl;
        }
        return kExitSuccess;
    }

private:
    bool json_ = false;
    std::string card_;
};

} // namespace

std::unique_ptr<Command> MakeHistoryCommand()
{
    return std::make_unique<HistoryCommand>();
}

} // namespace nicfw::cli
