#pragma once

#include "history/HistoryEntry.h"
#include "report/MaskedTrace.h"
#include "report/ReportArchive.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// The last history lines a report carries.
inline constexpr std::size_t kReportHistoryLines = 50;
// A nicfw.inf larger than this is not one.
inline constexpr std::size_t kReportDescriptionLimit = 64 * 1024;

// What a bug report is made of, gathered by its caller.
struct ReportSources {
    std::string madeAt;                      // UTC, as history times are written
    std::string tracePath;                   // "" when no trace was given
    std::optional<MaskedTrace> trace;        // read already; else read here
    std::vector<HistoryEntry> history;       // oldest first
    std::string historyPath;
    std::optional<std::string> description;  // nicfw.inf's bytes
    std::string descriptionProblem;          // why not, when not
    std::string folder;                      // where nicfw.inf was looked for
    std::string versions;                    // versions.txt
    std::string doctorJson;                  // doctor --json, one object per line
};

struct Report {
    std::vector<ReportMember> members;  // report.txt first
    std::string error;                  // why no report can be made (the trace)
};

// The report's files: report.txt (what each file is, or why one is
// missing), versions.txt, doctor.json, history.jsonl (the last lines,
// written again from what they parse to, so nothing but history fields
// goes in), nicfw.inf and the trace with its secrets masked. A trace that
// cannot be read is an error: the administrator asked for it.
Report AssembleReport(const ReportSources& sources);

// Why the trace at `path` cannot go into a report, from the reader's `error`.
std::string TraceRefusal(const std::string& path, const std::string& error);

// "nicfw VERSION", the kernel (uname) and `iproute2` (what `ip -V` said).
std::string VersionsText(const std::string& iproute2);

} // namespace nicfw
