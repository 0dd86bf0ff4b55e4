// Rule sets through the firewall judges: nft's JSON and iptables-save text.
// Whatever the text, a verdict comes back, and only a pass goes without a fix.
#include "doctor/IptablesJudge.h"
#include "doctor/NftJudge.h"

#include "FuzzChecks.h"

#include <cstdint>
#include <string>

using namespace nicfw;

namespace {

void RequireJudgement(const FirewallJudgement& judgement)
{
    fuzz::Require(!judgement.line.empty());
    fuzz::Require(judgement.fix.empty() == (judgement.verdict == Verdict::Pass));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FirewallContext context;
    context.interfaceName = "br0";
    context.hostAddress = {10, 77, 0, 1};
    context.lanNetwork = {10, 77, 0, 0};
    context.lanPrefix = 16;
    // A narrow range keeps each input's walk short.
    context.dataPorts = {50100, 50103};
    RequireJudgement(JudgeNftRuleset(text, context));
    RequireJudgement(JudgeIptablesSave(text, context));
    return 0;
}
