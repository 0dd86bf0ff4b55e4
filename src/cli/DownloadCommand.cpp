#include "cli/CardDownload.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/FleetChecks.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "platform/FixedText.h"

#include <algorithm>
#include <ostream>

namespace nicfw::cli {
namespace {

class DownloadCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand(
            "download", "Store the image on cards, one after the other, and restore their settings");
        command->add_flag("--json", policy_.json, "Machine-readable output");
        auto* addresses
            = command->add_option("ADDRESS", addresses_, "Cards by IP or MAC address as `list` shows them, in order");
        command->add_flag("--all", all_, "Every card of a listed type that `check` finds ready")->excludes(addresses);
        command->add_flag("--keep-going", batch_.keepGoing, "Go on with the next card after one that failed");
        command->add_flag("--allow-none", batch_.allowNone,
                          "With --all: finding no card is a success (a site that may be empty)");
        command->add_flag("--force", force_, "Download to a card that already runs NEWVER (one ADDRESS only)");
        command->add_flag("--yes,-y", policy_.yes, "Answer every question as a confirming user would");
        command->add_option("--max-waits", policy_.maxWaits, "With --yes: how often to wait again for the card")
            ->check(CLI::NonNegativeNumber)
            ->default_val(2);
        return command;
    }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        if (!all_ && addresses_.empty()) {
            streams.err << "nicfw-cli download: name the cards (ADDRESS...) or give --all" << std::endl;
            return kExitUsage;
        }
        if (force_ && (all_ || addresses_.size() > 1)) {
            streams.err << "nicfw-cli download: --force takes one ADDRESS" << std::endl;
            return kExitUsage;
        }
        session.Discover();
        const int exit = all_ || addresses_.size() > 1 ? Batch(session) : OneCard(session);
        if (exit >= 0 && policy_.json)
            streams.out << Dump({{"event", "end"}, {"exit", exit}}) << std::endl;
        return exit < 0 ? kExitUsage : exit;
    }

private:
    // -1 when no card answered at the address.
    int OneCard(Session& session)
    {
        const int row = session.FindRow(addresses_.front());
        if (row < 0)
            return session.NoSuchCard(addresses_.front()), -1;
        const CardEntry& card = session.State().cardTable[row];
        // The list holds only cards of listed types.
        if (!force_ && RunsNewVersion(card, session.State().description)) {
            SayCurrent(session, card);
            return kExitSuccess;
        }
        InitializeDownloadState(session.State());
        return DownloadCard(session, row, policy_).exit;
    }

    // Nothing to do, and the card is not touched: an orchestrator's second
    // run must find it done, not failed.
    void SayCurrent(Session& session, const CardEntry& card)
    {
        CliStreams& streams = session.Streams();
        const std::string newVersion = Printable(FieldText(session.State().description.newVersion));
        if (policy_.json) {
            streams.out << Dump({{"event", "current"},
                                 {"name", Printable(FieldText(card.name))},
                                 {"ip", std::string(FieldText(card.ipText))},
                                 {"mac", std::string(FieldText(card.macText))},
                                 {"version", newVersion}})
                        << std::endl;
            return;
        }
        streams.out << Printable(FieldText(card.name)) << " (" << FieldText(card.ipText)
                    << ") already runs version " << newVersion << ": nothing to do (--force downloads anyway)"
                    << std::endl;
    }

    int Batch(Session& session)
    {
        const FleetSelection selection = SelectCards(session, addresses_, all_);
        // Every address must name a card before the first one is touched.
        for (const std::string& address : selection.unknown)
            session.NoSuchCard(address);
        if (!selection.unknown.empty())
            return -1;
        BatchPlan plan;
        for (const CardReadiness& card : selection.cards) {
            switch (card.state) {
            case FleetState::Ready:
                plan.ready.push_back(card.card.entry);
                break;
            case FleetState::Current:
                plan.current.push_back(card.card.entry);
                break;
            case FleetState::NotReady:
                plan.notRun.push_back({card.card.entry, card.reasons, FleetState::NotReady});
                break;
            }
        }
        if (all_ && selection.cards.empty())
            plan.none = session.NoCardsText();
        InitializeDownloadState(session.State());
        BatchOptions options = batch_;
        options.policy = policy_;
        return DownloadBatch(session, plan, options);
    }

    AnswerPolicy policy_;
    BatchOptions batch_;
    std::vector<std::string> addresses_;
    bool all_ = false;
    bool force_ = false;
};

} // namespace

std::unique_ptr<Command> MakeDownloadCommand()
{
    return std::make_unique<DownloadCommand>();
}

} // namespace nicfw::cli
