#pragma once

#include <string>
#include <vector>

namespace nicfw {

// How one check of `doctor` came out. Only Pass and Warn let the run pass:
// a check that could not judge (Unknown) has not shown that all is well.
enum class Verdict { Pass, Warn, Fail, Unknown };

// One line of `doctor`: what was checked, how it came out, what was seen,
// and when it did not pass, what to do about it.
struct Finding {
    std::string check;
    Verdict verdict = Verdict::Unknown;
    std::string line;
    std::string fix;
};

// "ok", "warn", "FAIL", "??": the word that starts a finding's line.
const char* VerdictWord(Verdict verdict);
// "pass", "warn", "fail", "unknown": the verdict in JSON.
const char* VerdictName(Verdict verdict);
bool Passes(Verdict verdict);
// "FAIL firewall nftables: drops ... fix: ...": the verdict's word, the check,
// what was seen and, unless it passed, the fix; bytes that are not
// printable ASCII written as \xNN (rule texts and helpers' words are the host's).
std::string FindingLine(const Finding& finding);
bool AllPass(const std::vector<Finding>& findings);

} // namespace nicfw
