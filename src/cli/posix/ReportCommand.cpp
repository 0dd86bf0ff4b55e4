/*
 * Implements the `report` subcommand, which collects the inputs of a bug report into
 * ReportSources. These are the masked trace, the history entries and their path, the working
 * folder, nicfw.inf's bytes, the version text and doctor's JSON. AssembleReport then turns them
 * into members, PackReport packs those into one archive, and WritePrivateFile writes it. A refused
 * trace or an assembly error exits with kExitUsage, while a packing or writing failure exits with
 * kExitFailure. CLI11 fills tracePath_ and outputPath_ when it parses the command line, before Run
 * reads them.
 */
#include "cli/Commands.h"
#include "cli/DoctorOutput.h"
#include "cli/ExitCodes.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "config/DescriptionFile.h"
#include "history/HistoryLog.h"
#include "platform/ProcessRunner.h"
#include "protocol/ParameterListing.h"
#include "report/Report.h"
#include "state/StateFolder.h"

#include <ctime>
#include <filesystem>
#include <ostream>
#include <sstream>

namespace nicfw::cli {
namespace {

// Formats `when` as UTC with gmtime_r and strftime into a 32-byte buffer. The two formats used
// here give 20 and 16 characters, so both fit.
std::string UtcText(std::time_t when, const char* format)
{
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// What `ip -V` says, on one line.
std::string Iproute2Version()
{
    // If `ip` cannot be started, a placeholder stands in for the version, so the report is still
    // made without it.
    const ProgramOutput output = RunForOutput({"ip", "-V"});
    if (!output.started)
        return "(ip is not installed)";
    std::string text = output.out;
    // Strips trailing CR and LF bytes so the version sits on a single line in the versions text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

class ReportCommand final : public Command {
public:
    CLI::App* Register(CLI::App& app) override
    {
        auto* command = app.add_subcommand(
            "report", "Write one tar.gz for a bug report: the trace, the last history lines, doctor --json, the "
                      "versions of nicfw, the kernel and iproute2, and nicfw.inf, with the cards' secrets masked");
        // CLI::ExistingFile makes the parser refuse a path that does not exist, so Run only ever
        // sees an existing file or an empty path.
        command->add_option("--trace", tracePath_, "The trace of the failed run to add (one that --trace wrote)")
            ->type_name("FILE")
            ->check(CLI::ExistingFile);
        command->add_option("-o,--output", outputPath_,
                            "Where to write the report (default: nicfw-report-DATE.tar.gz in the current folder)")
            ->type_name("FILE");
        return command;
    }

    // nicfw.inf goes in as it is, or its absence does: doctor says what is wrong with it.
    bool NeedsStartup() const override { return false; }

    int Run(Session& session) override
    {
        CliStreams& streams = session.Streams();
        // One timestamp feeds madeAt, the archive and the default file name, so all three agree.
        const std::time_t now = std::time(nullptr);
        ReportSources sources;
        sources.madeAt = UtcText(now, "%Y-%m-%dT%H:%M:%SZ");
        sources.tracePath = tracePath_;
        // A trace that will not do is refused before doctor's discovery.
        if (!tracePath_.empty()) {
            sources.trace = MaskTraceFile(tracePath_);
            // A non-empty error means MaskTraceFile would not take the file, and the run stops
            // before anything else is gathered.
            if (!sources.trace->error.empty()) {
                streams.err << "nicfw-cli: " << Printable(TraceRefusal(tracePath_, sources.trace->error)) << std::endl;
                return kExitUsage;
            }
        }
        const HistoryLog::Contents history = ReadHistory();
        sources.history = history.entries;
        // The history path is derived from the state environment on its own, so it is reported
        // whatever ReadHistory found.
        sources.historyPath = (StateFolderPath(CurrentStateEnvironment()) / kHistoryFileName).string();
        std::error_code ignored;
        // The error_code overload does not throw: if the current folder cannot be read, the folder
        // is left as an empty string.
        sources.folder = std::filesystem::current_path(ignored).string();
        // When the file cannot be opened or exceeds the limit, this yields nothing and sets
        // descriptionProblem. The report still goes ahead and carries that reason.
        sources.description = ReadDescriptionBytes(kReportDescriptionLimit, sources.descriptionProblem);
        sources.versions = VersionsText(Iproute2Version());

        // doctor runs as `nicfw-cli doctor --json` would; its verdicts say
        // nothing about whether a report can be made.
        std::ostringstream doctor;
        // Doctor's exit code is dropped and only its JSON text is kept.
        WriteDoctorReport(session, doctor, true);
        sources.doctorJson = doctor.str();

        const Report report = AssembleReport(sources);
        if (!report.error.empty()) {
            streams.err << "nicfw-cli: " << Printable(report.error) << std::endl;
            return kExitUsage;
        }
        std::string error;
        // An empty archive stands for a packing failure, with the reason placed in `error`.
        const std::vector<std::uint8_t> archive = PackReport(report.members, now, error);
        const std::string path =
            outputPath_.empty() ? "nicfw-report-" + UtcText(now, "%Y%m%dT%H%M%SZ") + ".tar.gz" : outputPath_;
        // The short circuit means WritePrivateFile is never called once packing has failed.
        if (archive.empty() || !WritePrivateFile(path, archive, error)) {
            streams.err << "nicfw-cli: the report could not be written to " << Printable(path) << ": " << error
                        << std::endl;
            return kExitFailure;
        }
        streams.out << "Report written to " << Printable(path) << " (" << archive.size() << " bytes):";
        for (const ReportMember& member : report.members)
            streams.out << ' ' << member.name;
        streams.out << "\nIt holds no card's secret; tar -xzOf " << Printable(path)
                    << " report.txt says what each file is." << std::endl;
        return kExitSuccess;
    }

private:
    std::string tracePath_;
    std::string outputPath_;
};

} // namespace

std::unique_ptr<Command> MakeReportCommand()
{
    return std::make_unique<ReportCommand>();
}

} // namespace nicfw::cli
