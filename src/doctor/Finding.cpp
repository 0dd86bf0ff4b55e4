/*
 * Turns verdicts into the words used for text and JSON output, formats one finding as a line, and
 * decides whether a set of findings passes, with Warn counting as a pass.
 */
#include "doctor/Finding.h"

#include "protocol/ParameterListing.h"

#include <algorithm>

namespace nicfw {

const char* VerdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "ok";
    case Verdict::Warn:
        return "warn";
    case Verdict::Fail:
        return "FAIL";
    case Verdict::Unknown:
        break;
    }
    return "??";
}

const char* VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "pass";
    case Verdict::Warn:
        return "warn";
    case Verdict::Fail:
        return "fail";
    case Verdict::Unknown:
        break;
    }
    return "unknown";
}

bool Passes(Verdict verdict)
{
    return verdict == Verdict::Pass || verdict == Verdict::Warn;
}

std::string FindingLine(const Finding& finding)
{
    std::string line = VerdictWord(finding.verdict);
    // Pads the word to four characters, so "ok" becomes "ok  ". With the space added next, every
    // check name starts after five characters.
    line.resize(4, ' ');
    line += ' ' + finding.check + ": " + Printable(finding.line);
    // A Warn shows its suggested command too; only Pass hides it.
    if (finding.verdict != Verdict::Pass && !finding.fix.empty())
        line += " fix: " + Printable(finding.fix);
    return line;
}

bool AllPass(const std::vector<Finding>& findings)
{
    // An empty list passes, since all_of holds for no elements.
    return std::all_of(findings.begin(), findings.end(), [](const Finding& f) { return Passes(f.verdict); });
}

} // namespace nicfw
