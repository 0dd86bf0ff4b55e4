/*
 * Implements the list subcommand. It runs discovery and saves the listed addresses for shell
 * completion. It then prints the card table, either as a JSON array or as the window's header and
 * lines, followed by a note for each temporary address that several cards share.
 */
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/LastList.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "protocol/Datagram.h"
#include "workflow/CardList.h"

#include <ostream>

namespace nicfw::cli {
namespace {

class ListCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("list", "Find the cards and list them as the window does");
        command->add_flag("--json", json_, "Machine-readable output");
        return command;
    }

    int Run(Session& session) override
    {
        session.Discover();
        const CardTable& table = session.State().cardTable;
        const int count = session.List().Count();
        // For the shell's completion of addresses; never the list's failure.
        std::string error;
        // The file is written before any output, from the same rows and count that are printed
        // next.
        if (!RememberLastList(LastListText(table, count), error))
            session.Streams().err << "nicfw-cli: warning: the listed addresses were not kept for completion: "
                                  << Printable(error) << std::endl;
        std::ostream& out = session.Streams().out;
        if (json_) {
            auto cards = nlohmann::json::array();
            for (int row = 0; row < count; ++row) {
                const CardEntry& entry = table[row];
                // The JSON holds the raw field texts, whereas the text lines pass through
                // Printable; Dump replaces any bytes that are not UTF-8.
                cards.push_back({{"ip", entry.ipText},
                                 {"name", entry.name},
                                 {"firmwareVersion", entry.firmwareVersion},
                                 {"mac", entry.macText}});
            }
            out << Dump(cards) << std::endl;
            return kExitSuccess;
        }
        out << kCardListHeader << std::endl;
        // Names and versions are the cards' own bytes.
        for (int row = 0; row < count; ++row)
            out << Printable(FormatCardListLine(table[row])) << std::endl;
        // Cards that failed a download wait at 11.22.33.44; when several do,
        // none can be listed, but each can be restored by its MAC.
        const DiscoveryNotes& notes = session.State().discoveryNotes;
        // Bounded by both vectors, so a shorter counts vector limits the notes rather than being
        // read past its end; only entries at TemporaryAddress are reported.
        for (std::size_t i = 0; i < notes.conflictingAddresses.size() && i < notes.conflictingCounts.size(); ++i) {
            if (notes.conflictingAddresses[i] == TemporaryAddress)
                out << TemporaryAddress << " (shared by " << notes.conflictingCounts[i]
                    << " cards: restore each from its backup)" << std::endl;
        }
        // Success even when no card answered.
        return kExitSuccess;
    }

private:
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> MakeListCommand()
{
    return std::make_unique<ListCommand>();
}

} // namespace nicfw::cli
