/*
 * Implements `show`: it finds the card named on the command line with a fresh discovery, reads its
 * settings into the session state, and prints them either as one JSON object of name and value
 * pairs or as the plain parameter listing.
 */
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "platform/FixedText.h"
#include "protocol/CardSettings.h"

#include <ostream>

namespace nicfw::cli {
namespace {

class ShowCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("show", "Read and print every setting of one card");
        command->add_flag("--json", json_, "Machine-readable output");
        command->add_option("ADDRESS", address_, "The card's IP or MAC address as `list` shows it")->required();
        return command;
    }

    int Run(Session& session) override
    {
        const int row = session.DiscoverCard(address_);
        if (row < 0)
            return kExitUsage;
        MainDialogState& state = session.State();
        // The read always goes to the row's IP text, even when the user typed the MAC, because
        // selectedAddress is what ReadCardSettings is given.
        CopyText(state.selectedAddress, state.cardTable[row].ipText);
        // Cleared first so the printed settings come only from this read.
        ClearCardParameters(state.savedSettings);
        if (ReadCardSettings(session.GetServices(), state.selectedAddress, state.savedSettings) == 0) {
            session.Streams().err << "nicfw-cli: the card at " << state.selectedAddress << " did not answer"
                                  << std::endl;
            return kExitFailure;
        }
        std::ostream& out = session.Streams().out;
        if (json_) {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& field : ListParameters(state.savedSettings))
                object[field.name] = field.value;
            out << Dump(object) << std::endl;
            return kExitSuccess;
        }
        WriteParameters(out, state.savedSettings, "");
        return kExitSuccess;
    }

private:
    bool json_ = false;
    std::string address_;
};

} // namespace

std::unique_ptr<Command> MakeShowCommand()
{
    return std::make_unique<ShowCommand>();
}

} // namespace nicfw::cli
