/*
 * Implements the history subcommand, which prints the stored history entries in reverse of their
 * stored order. Run reads the whole log and writes each warning it carries to standard error. It
 * then walks the entries, dropping those that are not of the --card card and those older than
 * --since, and prints each one as a column-aligned line or as one JSON object. SinceKey both
 * validates the --since text at parse time and turns it into the key used for comparison.
 */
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
    // Fixed widths line up the columns of successive lines; a longer field pushes the rest to the
    // right rather than being cut, and an empty versionAfter shows as "?".
    line << Printable(entry.time) << "  " << std::left << std::setw(3) << Printable(entry.face) << "  "
         << std::setw(8) << Printable(entry.action) << "  " << std::setw(18) << Printable(entry.name) << ' '
         << std::setw(16) << Printable(entry.ip) << ' ' << std::setw(18) << Printable(entry.mac) << ' '
         << Printable(entry.versionBefore) << " -> " << (entry.versionAfter.empty() ? "?" : Printable(entry.versionAfter))
         << "  " << Printable(entry.result);
    // A nonzero end dialog is shown in parentheses after the result; zero adds nothing.
    if (entry.endDialog != 0)
        line << " (" << entry.endDialog << ')';
    line << "  " << Seconds(entry.wallMs);
    if (!entry.backupFile.empty())
        line << "  backup " << Printable(entry.backupFile);
    // Shows the name and IP the card was known by when either differs from those recorded for the
    // run.
    if (entry.knownIp != entry.ip || entry.knownName != entry.name)
        line << "  known as " << Printable(entry.knownName) << " (" << Printable(entry.knownIp) << ')';
    line << "  dialogs";
    for (const int dialog : entry.dialogs)
        line << ' ' << dialog;
    return line.str();
}

nlohmann::json HistoryJson(const HistoryEntry& entry)
{
    // Only the top-level string members pass through Printable; numbers, arrays and nested values
    // stay as HistoryToJson made them.
    nlohmann::json object = HistoryToJson(entry);
    for (auto& [key, value] : object.items()) {
        if (value.is_string())
            value = Printable(value.get<std::string>());
    }
    return object;
}

// A date or a time as the entries' times are written, "" when `text` is
// neither. A date is its midnight.
std::string SinceKey(const std::string& text)
{
    const auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9')
                return false;
        }
        return true;
    };
    // A text of the form YYYY-MM-DD that is exactly ten characters long gets T00:00:00Z appended.
    // A 20-character YYYY-MM-DDTHH:MM:SSZ text is returned as it stands. Anything else, such as a
    // date with a one-digit day, gives "". Only digits and separators are checked, so a month of
    // 13 passes.
    const bool date = text.size() >= 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-'
                      && digits(8, 2);
    if (date && text.size() == 10)
        return text + "T00:00:00Z";
    const bool time = date && text.size() == 20 && text[10] == 'T' && digits(11, 2) && text[13] == ':'
                      && digits(14, 2) && text[16] == ':' && digits(17, 2) && text[19] == 'Z';
    return time ? text : std::string();
}

class HistoryCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("history", "Every download, restore and backup of this user, newest first");
        command->add_flag("--json", json_, "One JSON object per line, as stored");
        command->add_option("--card", card_,
                            "Only the runs on this card: its MAC, the address it answered at or is known by, or its "
                            "name");
        command->add_option("--since", since_, "Only the runs since this UTC date or time (2026-12-01, 2026-12-01T08:00:00Z)")
            ->type_name("DATE")
            ->check([](const std::string& text) {
                return SinceKey(text).empty() ? std::string("not a date: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ")
                                              : std::string();
            });
        return command;
    }
    // Returns false, so this command runs without the session's start-up.
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        const HistoryLog::Contents history = ReadHistory();
        for (const std::string& warning : history.warnings)
            streams.err << "nicfw-cli: warning: " << Printable(warning) << std::endl;
        // Walks the entries from last to first, so the output is the reverse of the stored order.
        for (auto entry = history.entries.rbegin(); entry != history.entries.rend(); ++entry) {
            if (!card_.empty() && !HistoryEntryIsOfCard(*entry, card_))
                continue;
            // The stored times are ISO 8601 UTC: their text order is their time order.
            if (!since_.empty() && entry->time < SinceKey(since_))
                continue;
            // Each entry is written as soon as it passes the filters, one per line.
            if (json_)
                streams.out << Dump(HistoryJson(*entry)) << std::endl;
            else
                streams.out << HistoryText(*entry) << std::endl;
        }
        // Success even when warnings were printed or no entry matched.
        return kExitSuccess;
    }

private:
    bool json_ = false;
    std::string card_;
    std::string since_;
};

} // namespace

std::unique_ptr<Command> MakeHistoryCommand()
{
    return std::make_unique<HistoryCommand>();
}

} // namespace nicfw::cli
