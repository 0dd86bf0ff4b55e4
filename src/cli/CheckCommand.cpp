#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/FleetChecks.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "platform/FixedText.h"

#include <ostream>
#include <string>
#include <vector>

namespace nicfw::cli {
namespace {

class CheckCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand(
            "check", "Tell for each card whether a download would start, and why not; sends only the discovery query");
        command->add_option("ADDRESS", addresses_, "Cards by IP or MAC address as `list` shows them");
        auto* all = command->add_flag("--all", all_, "Every card of a type that nicfw.inf lists");
        command->add_flag("--json", json_, "One JSON object per card, then a summary");
        command->add_flag("--allow-none", allowNone_, "With --all: finding no card is a success (a site that may be empty)");
        all->excludes(command->get_option("ADDRESS"));
        return command;
    }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        if (!all_ && addresses_.empty()) {
            streams.err << "nicfw-cli check: name the cards (ADDRESS...) or give --all" << std::endl;
            return kExitUsage;
        }
        session.Discover();
        const FleetSelection selection = SelectCards(session, addresses_, all_);
        StateCounts counts;
        for (const CardReadiness& card : selection.cards) {
            counts.Add(card.state);
            if (json_)
                streams.out << Dump(ReadinessJson(card, session.State().description)) << std::endl;
            else
                streams.out << ReadinessLine(card, session.State().description) << std::endl;
        }
        for (const std::string& address : selection.unknown)
            session.NoSuchCard(address);

        std::string none;
        if (all_ && selection.cards.empty()) {
            none = session.NoCardsText();
            streams.err << "nicfw-cli check: " << none << std::endl;
        }
        int exit = kExitSuccess;
        if (!selection.unknown.empty())
            exit = kExitUsage;
        else if (counts.notReady > 0 || (!none.empty() && !allowNone_))
            exit = kExitFailure;
        if (json_) {
            nlohmann::json summary = {{"event", "summary"}, {"exit", exit}, {"counts", CountsJson(counts)}};
            if (!none.empty())
                summary["reason"] = none;
            streams.out << Dump(summary) << std::endl;
        }
        return exit;
    }

private:
    std::vector<std::string> addresses_;
    bool all_ = false;
    bool json_ = false;
    bool allowNone_ = false;
};

} // namespace

std::unique_ptr<Command> MakeCheckCommand()
{
    return std::make_unique<CheckCommand>();
}

} // namespace nicfw::cli
