#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Session.h"

#include <ostream>

namespace nicfw::cli {
namespace {

// Windows has no route helper and so no journal of dead runs to replay: a
// run undoes its own changes, also on Ctrl-C and the console's closing.
// The command stays, so that scripts get a clear answer.
class RecoverCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        return app.add_subcommand("recover",
                                  "Undo the host routes and neighbour entries that runs which died left behind");
    }
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        session.Streams().err << "nicfw-cli: recover: Windows keeps no journal of dead runs; remove a route that "
                                 "one left with \"route delete ADDRESS\" and an ARP entry with \"arp -d ADDRESS\""
                              << std::endl;
        return kExitUsage;
    }
};

} // namespace

std::unique_ptr<Command> MakeRecoverCommand()
{
    return std::make_unique<RecoverCommand>();
}

} // namespace nicfw::cli
