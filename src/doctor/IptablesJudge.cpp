/*
 * Reads the filter table of iptables-save text into built-in chain policies and per-chain rule
 * lines. A Walker then follows one packet through INPUT and the user chains it jumps to. Each
 * rule's words are matched three-valued, and the first rule that decides gives the packet's fate.
 * Falling off INPUT leaves the decision to its policy. JudgeIptablesSave walks the answer packet
 * and one data packet per port, stopping at the first port not accepted, and reports a drop before
 * a rule it could not judge.
 */
#include "doctor/IptablesJudge.h"

#include <map>
#include <sstream>
#include <vector>

namespace nicfw {
namespace {

// Bounds the jump depth, so chains that jump in a loop end as Unjudged instead of recursing
// without end.
constexpr int kMaxJumpDepth = 16;

struct Chains {
    // Comes from the ":NAME POLICY ..." lines. User chains carry "-" as their policy, which
    // RunChain uses to tell them apart.
    std::map<std::string, std::string> policies;               // built-in chains
    std::map<std::string, std::vector<std::string>> rules;     // "-A CHAIN ..." lines, by chain
};

// The filter table of iptables-save output; false when it has none.
bool ReadFilterTable(const std::string& text, Chains& chains)
{
    std::istringstream lines(text);
    bool inFilter = false;
    bool seen = false;
    for (std::string line; std::getline(lines, line);) {
        // A "*table" line starts a table and only "*filter" turns reading on. COMMIT lines fall
        // through every branch and are ignored.
        if (line.rfind("*", 0) == 0) {
            inFilter = line == "*filter";
            seen = seen || inFilter;
        } else if (!inFilter || line.empty() || line[0] == '#') {
            continue;
        } else if (line[0] == ':') {
            std::istringstream words(line.substr(1));
            std::string name, policy;
            words >> name >> policy;
            chains.policies[name] = policy;
            // Creates an empty rule list, so a declared chain without rules can still be followed
            // and simply returns.
            chains.rules[name];
        } else if (line.rfind("-A ", 0) == 0) {
            std::istringstream words(line.substr(3));
            std::string name;
            words >> name;
            // Keeps the whole line including "-A CHAIN"; Matches skips those two words.
            chains.rules[name].push_back(line);
        }
    }
    return seen;
}

// A rule's words; a quoted word (a comment) is one word.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // `any` lets a quoted empty word ("") count as a word, although it has no characters.
    bool quoted = false, any = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// Checks a comma list of ports and first:last ranges; "8000:8100,8451" holds 8451. A card-picked
// source port (nullopt) cannot be judged.
Tri PortsHold(const std::string& list, const std::optional<std::uint16_t>& port)
{
    if (!port)
        return Tri::Unknown;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        const std::size_t colon = item.find(':');
        try {
            // stoul throws on a service name such as "http", which makes the answer Unknown.
            const unsigned long first = std::stoul(item.substr(0, colon));
            const unsigned long last = colon == std::string::npos ? first : std::stoul(item.substr(colon + 1));
            if (*port >= first && *port <= last)
                return Tri::Yes;
        } catch (const std::exception&) {
            return Tri::Unknown; // a service name
        }
    }
    return Tri::No;
}

// A source is any card of the LAN, so it goes through LanInPrefix. A destination is the single
// host address. Without a slash, the prefix is 32.
Tri AddressHolds(const std::string& text, const FirewallContext& context, bool source)
{
    const std::size_t slash = text.find('/');
    const auto network = ParseIpv4(text.substr(0, slash).c_str());
    int prefix = 32;
    if (slash != std::string::npos) {
        try {
            prefix = std::stoi(text.substr(slash + 1));
        } catch (const std::exception&) {
            return Tri::Unknown;
        }
    }
    // An address that does not parse, such as a host name, or a prefix outside 0 to 32, cannot be
    // judged.
    if (!network || prefix < 0 || prefix > 32)
        return Tri::Unknown;
    if (source)
        return LanInPrefix(context, *network, prefix);
    return InPrefix(context.hostAddress, *network, prefix) ? Tri::Yes : Tri::No;
}

// Returned means the packet fell off the end of a chain or met RETURN, so the caller decides what
// comes next.
struct Fate {
    enum Kind { Accepted, Dropped, Unjudged, Returned } kind = Returned;
    std::string where = {};
};

class Walker {
public:
    Walker(const Chains& chains, const FirewallContext& context, const FlowPacket& packet)
        : chains_(chains), context_(context), packet_(packet)
    {
    }

    Fate Run()
    {
        // Only Returned off INPUT lets the policy decide. Accepted, Dropped and Unjudged stand as
        // they are.
        Fate fate = RunChain("INPUT", 0);
        if (fate.kind != Fate::Returned)
            return fate;
        const auto policy = chains_.policies.find("INPUT");
        if (policy != chains_.policies.end() && policy->second == "DROP")
            return {Fate::Dropped, "chain filter INPUT, policy DROP"};
        // Any policy other than DROP, or a missing one, lets the packet in.
        return {Fate::Accepted};
    }

private:
    Fate RunChain(const std::string& name, int depth)
    {
        const auto found = chains_.rules.find(name);
        // A target that names no declared chain, such as an extension target, ends here as
        // Unjudged, and so does a jump past the depth limit.
        if (found == chains_.rules.end() || depth > kMaxJumpDepth)
            return {Fate::Unjudged, "chain " + name + " cannot be followed"};
        for (const std::string& rule : found->second) {
            std::string target;
            const Tri matched = Matches(rule, target);
            // Rules without a target are skipped even when their match is Unknown, since they
            // cannot decide anything.
            if (matched == Tri::No || target.empty())
                continue;
            if (matched == Tri::Unknown)
                return {Fate::Unjudged, "`" + rule + "`: a match doctor does not know"};
            if (target == "ACCEPT")
                return {Fate::Accepted};
            if (target == "DROP" || target == "REJECT")
                return {Fate::Dropped, "`" + rule + "`"};
            if (target == "RETURN")
                return {Fate::Returned};
            // LOG does not decide, so the packet goes on to the next rule.
            if (target == "LOG")
                continue;
            // A built-in chain, one with a real policy, used as a target is not followed.
            if (chains_.policies.count(target) != 0 && chains_.policies.at(target) != "-")
                return {Fate::Unjudged, "`" + rule + "`: a target doctor does not know"};
            // A -g target is walked the same way as -j. When the sub-chain returns, the walk goes
            // on with this chain's next rule.
            const Fate sub = RunChain(target, depth + 1);
            if (sub.kind != Fate::Returned)
                return sub;
        }
        return {Fate::Returned};
    }

    // Whether the rule's matches hold for the packet; its -j target.
    Tri Matches(const std::string& rule, std::string& target) const
    {
        const std::vector<std::string> words = Words(rule);
        Tri result = Tri::Yes;
        bool negate = false;
        // Negation flips Yes and No but leaves Unknown as it is. One No makes the whole rule No
        // for good, while Unknown only lowers a Yes.
        const auto apply = [&](Tri one) {
            if (negate && one != Tri::Unknown)
                one = one == Tri::Yes ? Tri::No : Tri::Yes;
            negate = false;
            if (one == Tri::No)
                result = Tri::No;
            else if (one == Tri::Unknown && result == Tri::Yes)
                result = Tri::Unknown;
        };
        // Starts at 2 to skip "-A" and the chain name.
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::string& word = words[i];
            const std::string argument = i + 1 < words.size() ? words[i + 1] : std::string();
            if (word == "!") {
                negate = true;
                continue;
            }
            if (word == "-j" || word == "-g") {
                target = argument;
                ++i;
            } else if (word == "-p") {
                // "-p all" always holds. Otherwise the name or the protocol number (17 for udp, 6
                // for tcp) must equal the packet's.
                apply(argument == "all" ? Tri::Yes
                      : argument == packet_.l4 || argument == (std::string(packet_.l4) == "udp" ? "17" : "6")
                          ? Tri::Yes
                          : Tri::No);
                ++i;
            } else if (word == "-s" || word == "-d") {
                apply(AddressHolds(argument, context_, word == "-s"));
                ++i;
            } else if (word == "-i") {
                apply(InterfaceMatches(context_.interfaceName, argument));
                ++i;
            } else if (word == "--dport" || word == "--dports") {
                apply(PortsHold(argument, packet_.dport));
                ++i;
            } else if (word == "--sport" || word == "--sports") {
                apply(PortsHold(argument, packet_.sport));
                ++i;
            } else if (word == "--state" || word == "--ctstate") {
                // The answer to a broadcast and the data connection are both new.
                apply((',' + argument + ',').find(",NEW,") != std::string::npos ? Tri::Yes : Tri::No);
                ++i;
            } else if (word == "-m") {
                // The listed modules add nothing by themselves, because their options are matched
                // on their own. Any other module makes the rule Unknown.
                if (argument != "udp" && argument != "tcp" && argument != "state" && argument != "conntrack"
                    && argument != "comment" && argument != "multiport")
                    apply(Tri::Unknown);
                ++i;
            } else if (word == "--comment" || word == "--reject-with") {
                // Skips the argument of these options, since it never affects a match.
                ++i;
            } else {
                // Any option not listed here makes the rule Unknown, and so does a stray argument.
                apply(Tri::Unknown);
            }
        }
        return result;
    }

    const Chains& chains_;
    const FirewallContext& context_;
    FlowPacket packet_;
};

} // namespace

FirewallJudgement JudgeIptablesSave(const std::string& text, const FirewallContext& context)
{
    Chains chains;
    // Without a filter table or an INPUT chain, nothing can drop the flows.
    if (!ReadFilterTable(text, chains) || chains.rules.count("INPUT") == 0)
        return {Verdict::Pass, "no INPUT chain in the filter table", {}};
    struct Judged {
        std::string flow;
        Fate fate;
    };
    // The answer flow goes from UDP port 8450 to port 8451.
    std::vector<Judged> judged{{kAnswerFlow, Walker(chains, context, {"udp", 8450, 8451}).Run()}};
    Fate data;
    // Stops at the first data port that is not accepted. `data` then holds that port's fate, or
    // the last port's Accepted.
    for (std::uint32_t port = context.dataPorts.first; port <= context.dataPorts.last; ++port) {
        data = Walker(chains, context, {"tcp", std::nullopt, static_cast<std::uint16_t>(port)}).Run();
        if (data.kind != Fate::Accepted)
            break;
    }
    judged.push_back({DataFlowName(context.dataPorts), data});
    // Drops are reported first across both flows, then Unjudged. Only the first flow of that kind
    // is named.
    for (const auto kind : {Fate::Dropped, Fate::Unjudged}) {
        for (const Judged& one : judged) {
            if (one.fate.kind != kind)
                continue;
            if (kind == Fate::Dropped)
                return {Verdict::Fail, "drops " + one.flow + ": " + one.fate.where,
                        "iptables -I INPUT -p udp --sport 8450 --dport 8451 -j ACCEPT; iptables -I INPUT -p tcp --dport "
                            + std::to_string(context.dataPorts.first) + ":" + std::to_string(context.dataPorts.last)
                            + " -m conntrack --ctstate NEW -j ACCEPT"};
            return {Verdict::Unknown, "could not judge " + one.flow + ": " + one.fate.where,
                    "check that rule by hand: it must let in " + one.flow};
        }
    }
    return {Verdict::Pass, "lets in " + std::string(kAnswerFlow) + " and " + DataFlowName(context.dataPorts),
            {}};
}

} // namespace nicfw
