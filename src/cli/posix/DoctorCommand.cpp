/*
 * Implements `doctor`: it runs the host checks through a doctor host built on the session's
 * services and prints each finding as it arrives, either as a plain line or as a JSON `check`
 * event, then a JSON summary of the counts.
 */
#include "cli/Commands.h"
#include "cli/DoctorOutput.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "doctor/Doctor.h"
#include "doctor/SystemDoctorHost.h"

#include <map>
#include <ostream>

namespace nicfw::cli {
namespace {

class DoctorCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand(
            "doctor", "Check what on this host would stop a download (interface, route changes, state folder, "
                      "nicfw.inf and image, discovery, host firewall) and say how to fix it; sends only the "
                      "discovery query");
        command->add_flag("--json", json_, "One JSON object per check, then a summary");
        return command;
    }

    // It reads nicfw.inf itself: a missing one is one of its findings.
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override { return WriteDoctorReport(session, session.Streams().out, json_); }

private:
    bool json_ = false;
};

} // namespace

int WriteDoctorReport(Session& session, std::ostream& out, bool json)
{
    SystemDoctorHost host(session.GetServices());
    // All four verdict names start at zero, so the JSON summary lists each of them even when no
    // finding had it.
    std::map<std::string, int> counts{{"pass", 0}, {"warn", 0}, {"fail", 0}, {"unknown", 0}};
    const auto print = [&](const Finding& finding) {
        ++counts[VerdictName(finding.verdict)];
        if (json) {
            out << Dump({{"event", "check"},
                         {"check", finding.check},
                         {"verdict", VerdictName(finding.verdict)},
                         {"line", finding.line},
                         {"fix", finding.fix}})
                << std::endl;
            return;
        }
        out << FindingLine(finding) << std::endl;
    };
    const std::vector<Finding> findings = RunDoctor(host, session.InterfaceName(), print);
    // Success only when AllPass accepts the findings returned; the counts serve the summary alone.
    const int exit = AllPass(findings) ? kExitSuccess : kExitFailure;
    if (json)
        out << Dump({{"event", "summary"}, {"exit", exit}, {"counts", counts}}) << std::endl;
    return exit;
}

std::unique_ptr<Command> MakeDoctorCommand()
{
    return std::make_unique<DoctorCommand>();
}

} // namespace nicfw::cli
