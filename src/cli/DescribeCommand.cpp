#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/ParameterListing.h"
#include "cli/Session.h"
#include "platform/FixedText.h"

#include <ostream>

namespace nicfw::cli {
namespace {

class DescribeCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand("describe", "Show what nicfw.inf says about the image");
        command->add_flag("--json", json_, "Machine-readable output");
        return command;
    }

    int Run(Session& session) override
    {
        const FirmwareDescription& description = session.State().description;
        std::ostream& out = session.Streams().out;
        if (json_) {
            auto types = nlohmann::json::array();
            for (int i = 0; i < description.hardwareTypeCount; ++i)
                types.push_back(description.hardwareTypes[i]);
            out << Dump({{"newVersion", description.newVersion},
                         {"firmwareFile", description.firmwareFile},
                         {"hardwareTypes", types}})
                << std::endl;
            return kExitSuccess;
        }
        // The values are the file's own bytes.
        out << "NEWVER " << Printable(FieldText(description.newVersion)) << '\n'
            << "FWFILE " << Printable(FieldText(description.firmwareFile)) << '\n';
        for (int i = 0; i < description.hardwareTypeCount; ++i)
            out << "HWTYPE " << Printable(FieldText(description.hardwareTypes[i])) << '\n';
        out << std::flush;
        return kExitSuccess;
    }

private:
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> MakeDescribeCommand()
{
    return std::make_unique<DescribeCommand>();
}

} // namespace nicfw::cli
