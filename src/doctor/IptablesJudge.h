#pragma once

#include "doctor/Flows.h"

#include <string>

namespace nicfw {

// Judges the filter table's INPUT chain of `iptables-save` output for the
// two flows, following jumps to chains of its own. It knows the common
// matches (-p, -s, -d, -i, --sport/--dport, multiport, state/conntrack,
// comment); a rule with any other one, met before a flow's fate is known,
// makes the verdict Unknown and names the rule.
FirewallJudgement JudgeIptablesSave(const std::string& text, const FirewallContext& context);

} // namespace nicfw
