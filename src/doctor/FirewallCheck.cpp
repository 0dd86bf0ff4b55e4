/*
 * Judges the host firewall for the two flows the cards need. When the process may read the
 * firewall, it runs nft and iptables-save and hands each output to its judge, using a context
 * built from the chosen interface. Otherwise it reports Unknown. It then adds a Warn hint when a
 * query went out, no card answered, and neighbours on the chosen interface were resolved by ARP.
 * CountAnsweringNeighbours reads `ip -j neigh` output for that hint.
 */
#include "doctor/Checks.h"

#include "doctor/IptablesJudge.h"
#include "doctor/NftJudge.h"

#include <nlohmann/json.hpp>

namespace nicfw {
namespace {

constexpr char kNftCheck[] = "firewall nftables";
constexpr char kIptablesCheck[] = "firewall iptables";

// Without a chosen interface the context keeps its defaults. The empty name makes every interface
// match Unknown. With lanPrefix 0, a source match on a prefix longer than 0 comes out Unknown in
// LanInPrefix.
FirewallContext ContextOf(DoctorHost& host, const std::optional<LocalInterface>& chosen)
{
    FirewallContext context;
    context.dataPorts = host.DataPorts();
    if (chosen) {
        context.interfaceName = chosen->name;
        context.hostAddress = chosen->address;
        // The host's own address serves as the LAN network without masking. InPrefix masks both
        // sides, so its host bits make no difference.
        context.lanNetwork = chosen->address;
        context.lanPrefix = chosen->prefixLength;
    }
    return context;
}

// One tool's rule set through its judge; a tool that is not installed holds no rules.
Finding Judge(DoctorHost& host, const char* check, const CommandLine& argv, const FirewallContext& context,
              FirewallJudgement (*judge)(const std::string&, const FirewallContext&))
{
    const ProgramOutput output = host.Run(argv);
    // A tool that cannot be started holds no rules and so cannot drop anything, which makes this a
    // Pass.
    if (!output.started)
        return {check, Verdict::Pass, argv.front() + " is not installed", {}};
    // A nonzero exit gives Unknown, with the command, its exit code and any stderr in the line.
    if (output.exitCode != 0)
        return {check, Verdict::Unknown,
                "could not read the rule set: " + JoinCommandLine(argv) + ": exit " + std::to_string(output.exitCode)
                    + (output.err.empty() ? "" : ": " + output.err),
                "run `" + JoinCommandLine(argv) + "` as root and read it by hand"};
    FirewallJudgement judgement = judge(output.out, context);
    return {check, judgement.verdict, std::move(judgement.line), std::move(judgement.fix)};
}

} // namespace

int CountAnsweringNeighbours(const std::string& ipJson, const std::string& interfaceName)
{
    // Parsing with exceptions off turns bad JSON into a discarded value. That value is not an
    // array, so the count is 0.
    const auto entries = nlohmann::json::parse(ipJson, nullptr, false);
    if (!entries.is_array())
        return 0;
    int count = 0;
    for (const auto& entry : entries) {
        if (!entry.is_object() || entry.value("dev", std::string()) != interfaceName || !entry.contains("state")
            || !entry["state"].is_array())
            continue;
        for (const auto& state : entry["state"]) {
            // These states mark a neighbour whose link-layer address was resolved. The break
            // counts each matching entry once, however many states it lists.
            if (state == "REACHABLE" || state == "STALE" || state == "DELAY" || state == "PROBE") {
                ++count;
                break;
            }
        }
    }
    return count;
}

std::vector<Finding> CheckFirewall(DoctorHost& host, const std::optional<LocalInterface>& chosen,
                                   const DiscoveryRound& round)
{
    const FirewallContext context = ContextOf(host, chosen);
    // Both tools are judged and both findings returned, since rules loaded through either one can
    // drop the flows.
    if (host.MayReadFirewall())
        return {Judge(host, kNftCheck, {"nft", "-j", "list", "ruleset"}, context, JudgeNftRuleset),
                Judge(host, kIptablesCheck, {"iptables-save", "-t", "filter"}, context, JudgeIptablesSave)};

    std::vector<Finding> findings{
        {"firewall", Verdict::Unknown,
         "not read: reading the host firewall needs root (CAP_NET_ADMIN), and the route helper has no verb for it",
         "run `sudo nicfw-cli doctor` to judge it"}};
    // Without the rules, the traffic itself: neighbours that answer ARP but
    // no card that answers the query point at a firewall, without proving it.
    if (round.senders.empty() && round.querySent && chosen) {
        const ProgramOutput neighbours = host.Run({"ip", "-j", "-4", "neigh", "show"});
        const int answering = neighbours.exitCode == 0 ? CountAnsweringNeighbours(neighbours.out, chosen->name) : 0;
        if (answering > 0)
            findings.push_back(
                {"firewall hint", Verdict::Warn,
                 std::to_string(answering) + (answering == 1 ? " neighbour on " : " neighbours on ") + chosen->name
                     + (answering == 1 ? " answers" : " answer")
                     + " ARP but no card answered the query: a host firewall may drop "
                     + std::string(kAnswerFlow) + " (a hint, not a verdict)",
                 "run `sudo nicfw-cli doctor` to judge the firewall"});
    }
    return findings;
}

} // namespace nicfw
