#include "cli/CardDownload.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/FleetChecks.h"
#include "cli/JsonOutput.h"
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
        command->add_flag("--keep-going", keepGoing_, "Go on with the next card after one that failed");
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
        InitializeDownloadState(session.State());
        return DownloadCard(session, row, policy_).exit;
    }

    int Batch(Session& session)
    {
        std::vector<CardEntry> cards;
        std::vector<NotRun> notRun;
        const auto taken = [&](const CardEntry& card) {
            return std::any_of(cards.begin(), cards.end(), [&](const CardEntry& other) {
                return FieldText(other.macText) == FieldText(card.macText);
            });
        };
        if (all_) {
            for (const CardReadiness& card : SelectCards(session, {}, true).cards) {
                if (card.Ready())
                    cards.push_back(card.card.entry);
                else
                    notRun.push_back({card.card.entry, card.reasons});
            }
        } else {
            // Every address must name a card before the first one is touched.
            bool unknown = false;
            for (const std::string& address : addresses_) {
                const int row = session.FindRow(address);
                if (row < 0) {
                    session.NoSuchCard(address);
                    unknown = true;
                } else if (!taken(session.State().cardTable[row])) {
                    cards.push_back(session.State().cardTable[row]);
                }
            }
            if (unknown)
                return -1;
        }
        InitializeDownloadState(session.State());
        return DownloadBatch(session, cards, std::move(notRun), BatchOptions{policy_, keepGoing_});
    }

    AnswerPolicy policy_;
    std::vector<std::string> addresses_;
    bool all_ = false;
    bool keepGoing_ = false;
};

} // namespace

std::unique_ptr<Command> MakeDownloadCommand()
{
    return std::make_unique<DownloadCommand>();
}

} // namespace nicfw::cli
