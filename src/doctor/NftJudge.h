#pragma once

#include "doctor/Flows.h"

#include <string>

namespace nicfw {

// The mark that the shipped table (packaging/firewall/nicfw.nft) sets on
// the cards' packets, for the host's own chains to accept.
inline constexpr std::uint32_t kShippedMark = 0x4e460000;

// Judges the output of `nft -j list ruleset` for the two flows a download
// needs. Each flow is run as a packet through every input base chain of the
// ip and inet families in priority order: a drop anywhere is final, an
// accept ends only its own chain. A rule that doctor cannot follow before
// the flow's fate is known makes the verdict Unknown and names that rule;
// so does text that is not nft's JSON. A drop is named by its chain and
// rule, with the fix that fits the host (firewalld's service, the shipped
// table and its mark, or rules of its own).
FirewallJudgement JudgeNftRuleset(const std::string& json, const FirewallContext& context);

} // namespace nicfw
