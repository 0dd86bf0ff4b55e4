/*
 * Gathers a bug report's files in memory, each source the caller collected becoming a named
 * member. A manifest, report.txt, is written alongside and says what each member holds or why one
 * is missing. report.txt ends up first and the other members follow it. A trace that cannot be
 * read ends the report with only its error set, so callers check Report::error before using the
 * members. VersionsText builds the text that callers pass back in as sources.versions.
 */
#include "report/Report.h"

#include "platform/Version.h"

#include <sys/utsname.h>

#include <algorithm>
#include <sstream>

namespace nicfw {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string HistoryTail(const std::vector<HistoryEntry>& history)
{
    // History is oldest first, so only the newest entries are kept. With 120 entries and a limit
    // of 50, first is 70 and entries 70 to 119 are written; with 30 entries, first is 0 and all
    // are kept.
    const std::size_t first = history.size() > kReportHistoryLines ? history.size() - kReportHistoryLines : 0;
    std::string lines;
    for (std::size_t i = first; i < history.size(); ++i)
        lines += HistoryLine(history[i]) + '\n';
    return lines;
}

} // namespace

Report AssembleReport(const ReportSources& sources)
{
    Report report;
    std::ostringstream manifest;
    manifest << "nicfw report, made " << sources.madeAt << " by nicfw " << kToolVersion << "\n\n";
    std::vector<ReportMember> members;

    manifest << "versions.txt   the versions of nicfw, the kernel and iproute2\n";
    members.push_back({"versions.txt", Bytes(sources.versions)});

    manifest << "doctor.json    what nicfw-cli doctor --json found on this host, one check per line\n";
    members.push_back({"doctor.json", Bytes(sources.doctorJson)});

    // This is the count HistoryTail keeps, so the manifest agrees with the member: 120 entries
    // read "the last 50 of 120".
    const std::size_t kept = std::min(sources.history.size(), kReportHistoryLines);
    manifest << "history.jsonl  the last " << kept << " of " << sources.history.size() << " lines of "
             << sources.historyPath << '\n';
    members.push_back({"history.jsonl", Bytes(HistoryTail(sources.history))});

    if (sources.description) {
        manifest << "nicfw.inf      nicfw.inf of " << sources.folder << '\n';
        members.push_back({"nicfw.inf", Bytes(*sources.description)});
    } else {
        manifest << "(no nicfw.inf: " << sources.descriptionProblem << " in " << sources.folder << ")\n";
    }

    if (!sources.tracePath.empty()) {
        MaskedTrace trace = sources.trace ? *sources.trace : MaskTraceFile(sources.tracePath);
        if (!trace.error.empty()) {
            // The report returns with no members at all, not as a report without the trace, so the
            // caller sees only the error.
            report.error = TraceRefusal(sources.tracePath, trace.error);
            return report;
        }
        manifest << "trace.pcapng   " << sources.tracePath << ": " << trace.packets << " packets";
        if (trace.maskedDatagrams > 0)
            manifest << ", " << trace.maskedDatagrams << " of them with a card's secret that is now masked";
        manifest << '\n';
        members.push_back({"trace.pcapng", std::move(trace.bytes)});
    } else {
        manifest << "(no trace: nicfw-cli report --trace FILE adds the one a run wrote)\n";
    }

    manifest << "\nNo file here holds a card's secret (item 0x17): the trace carries it as '*'\n"
                "bytes, and the backups, which hold it, are never added.\n";
    // The manifest is finished only once every other member is known, so it is pushed last in time
    // but first in place. The gathered members are then moved in after it.
    report.members.push_back({"report.txt", Bytes(manifest.str())});
    std::move(members.begin(), members.end(), std::back_inserter(report.members));
    return report;
}

std::string TraceRefusal(const std::string& path, const std::string& error)
{
    return path + " is not a trace nicfw can read: " + error;
}

std::string VersionsText(const std::string& iproute2)
{
    std::string text = "nicfw " + std::string(kToolVersion) + '\n';
    struct utsname names {};
    // When uname fails, the kernel line is left out and the rest of the text still follows.
    if (::uname(&names) == 0) {
        text += std::string("kernel ") + names.sysname + ' ' + names.release + ' ' + names.version + ' '
                + names.machine + '\n';
    }
    text += "iproute2 " + (iproute2.empty() ? std::string("(ip -V said nothing)") : iproute2) + '\n';
    return text;
}

} // namespace nicfw
