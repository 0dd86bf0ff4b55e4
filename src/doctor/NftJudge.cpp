/*
 * Judges an `nft -j list ruleset` dump. ParseRuleset gathers chains, including each base chain's
 * hook, type, priority and policy, attaches every rule's JSON to its chain, and notes whether
 * firewalld's table or the shipped table is present. An Evaluator walks one packet per flow
 * through the ip and inet filter chains on the input hook in priority order. Along the way it
 * follows jumps and gotos, tracks the packet mark set by mangle statements, and answers each match
 * three-valued. JudgeNftRuleset reports drops before unjudged rules and takes its suggested
 * command from Fix. Render turns rules back into nft-like text for messages.
 */
#include "doctor/NftJudge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace nicfw {
namespace {

using nlohmann::json;

constexpr char kShippedFile[] = "/usr/share/doc/nicfw/nicfw.nft";
// The shipped table's chain runs at "filter - 1": a chain after it sees the mark.
constexpr int kShippedPriority = -1;
constexpr int kMaxJumpDepth = 16;

struct Chain {
    std::string family;
    std::string table;
    std::string name;
    std::string type;     // of a base chain: only "filter" chains drop
    std::string hook;     // "" for a regular chain
    int priority = 0;
    std::string policy;   // "accept" unless it says "drop"
    // Points into the parsed document, so it is valid only while that json lives. JudgeNftRuleset
    // keeps `document` alive for the whole evaluation.
    std::vector<const json*> rules;

    std::string Title() const { return family + " " + table + " " + name; }
};

struct Ruleset {
    std::vector<Chain> chains;
    bool firewalld = false; // firewalld keeps its rules in table inet firewalld
    bool shipped = false;   // the package's table inet nicfw is there
};

std::string Text(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

// nft's JSON into chains and rules; false (and `why`) when it is not that.
bool ParseRuleset(const json& document, Ruleset& ruleset, std::string& why)
{
    if (!document.is_object() || !document.contains("nftables") || !document["nftables"].is_array()) {
        why = "its output is not nft's JSON (no \"nftables\" list)";
        return false;
    }
    // Maps family, table and chain name to the chain's position in `chains`. A later chain with
    // the same triple replaces the earlier entry.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
    std::vector<const json*> rules;
    for (const json& item : document["nftables"]) {
        // Each item must be a one-key object such as {"chain": {...}}. One malformed item makes
        // the whole rule set unjudgeable.
        if (!item.is_object() || item.size() != 1) {
            why = "an item of the \"nftables\" list is not a single object";
            return false;
        }
        const std::string& kind = item.begin().key();
        const json& body = item.begin().value();
        if (kind == "table") {
            if (Text(body.value("family", json())) == "inet" && Text(body.value("name", json())) == "firewalld")
                ruleset.firewalld = true;
            if (Text(body.value("family", json())) == "inet" && Text(body.value("name", json())) == "nicfw")
                ruleset.shipped = true;
        } else if (kind == "chain") {
            Chain chain;
            chain.family = Text(body.value("family", json()));
            chain.table = Text(body.value("table", json()));
            chain.name = Text(body.value("name", json()));
            // Only base chains carry a hook. Regular chains keep an empty type and hook and
            // priority 0, so Run never starts in them.
            if (body.contains("hook")) {
                chain.type = Text(body.value("type", json()));
                chain.hook = Text(body["hook"]);
                // A base chain without an integer priority would make the ordering of base chains
                // unknowable, so the whole parse fails.
                if (!body.contains("prio") || !body["prio"].is_number_integer()) {
                    why = "chain " + chain.Title() + " has no priority that doctor can read";
                    return false;
                }
                chain.priority = body["prio"].get<int>();
            }
            // A chain without a stated policy accepts.
            chain.policy = body.contains("policy") ? Text(body["policy"]) : "accept";
            index[{chain.family, chain.table, chain.name}] = ruleset.chains.size();
            ruleset.chains.push_back(std::move(chain));
        } else if (kind == "rule") {
            rules.push_back(&body);
        }
    }
    // Rules are attached only after all chains are indexed, so a rule listed before its chain
    // still finds it.
    for (const json* rule : rules) {
        const auto found = index.find(
            {Text(rule->value("family", json())), Text(rule->value("table", json())), Text(rule->value("chain", json()))});
        if (found == index.end() || !rule->contains("expr") || !(*rule)["expr"].is_array()) {
            why = "a rule belongs to no listed chain or has no expressions";
            return false;
        }
        // Rules keep the order of the dump, which is the order the walk tries them in.
        ruleset.chains[found->second].rules.push_back(rule);
    }
    return true;
}

std::string Hex(std::uint64_t value)
{
    char text[24];
    // Prints at least eight hex digits. 24 bytes holds the longest 64-bit value, "0x" plus 16
    // digits and the terminator.
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// An expression as nft's own syntax shows it, as far as doctor knows it;
// the rest as its JSON.
std::string Render(const json& value, bool hex = false);

// Sets `hex` when the left side is the mark, so the caller prints the right side as hex the way
// nft shows marks.
std::string RenderLeft(const json& left, bool& hex)
{
    if (left.is_object() && left.size() == 1) {
        const std::string& kind = left.begin().key();
        const json& body = left.begin().value();
        if (kind == "meta") {
            const std::string key = Text(body.value("key", json()));
            hex = key == "mark";
            // Interface keys are shown bare, as nft prints them ("iifname"), and other meta keys
            // with "meta ", such as "meta l4proto".
            return key == "iif" || key == "iifname" || key == "oif" || key == "oifname" ? key : "meta " + key;
        }
        if (kind == "payload")
            return Text(body.value("protocol", json())) + " " + Text(body.value("field", json()));
        if (kind == "ct")
            return "ct " + Text(body.value("key", json()));
        if (kind == "fib" && body.is_object() && body.contains("flags"))
            return "fib " + Render(body["flags"]) + " " + Text(body.value("result", json()));
        // A masked left side renders as, for example, "meta mark and 0x000000ff", keeping the hex
        // flag for both operands.
        if ((kind == "&" || kind == "|") && body.is_array() && body.size() == 2) {
            const std::string inner = RenderLeft(body[0], hex);
            return inner + (kind == "&" ? " and " : " or ") + Render(body[1], hex);
        }
    }
    return Render(left, hex);
}

std::string Render(const json& value, bool hex)
{
    if (value.is_number_unsigned() || value.is_number_integer())
        return hex ? Hex(value.get<std::uint64_t>()) : value.dump();
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_array()) {
        std::string text;
        for (const json& element : value)
            text += (text.empty() ? "" : ",") + Render(element, hex);
        return text;
    }
    if (value.is_object() && value.size() == 1) {
        const std::string& kind = value.begin().key();
        const json& body = value.begin().value();
        if (kind == "set" && body.is_array()) {
            std::string text;
            for (const json& element : body)
                text += (text.empty() ? "{ " : ", ") + Render(element, hex);
            return text + " }";
        }
        if (kind == "range" && body.is_array() && body.size() == 2)
            return Render(body[0], hex) + "-" + Render(body[1], hex);
        if (kind == "prefix" && body.is_object())
            return Text(body.value("addr", json())) + "/" + body.value("len", json()).dump();
        if (kind == "match" && body.is_object()) {
            bool leftHex = false;
            const std::string left = RenderLeft(body.value("left", json()), leftHex);
            const std::string op = Text(body.value("op", json()));
            // The operator is left out for "in" and for "==" without a mask, as in "tcp dport 22".
            // It is kept otherwise, as in "tcp dport != 22".
            const bool plain = op == "in" || (op == "==" && !body.value("left", json()).contains("&"));
            // The right side inherits the left side's hex flag, so a mark compares against a hex
            // number.
            return left + " " + (plain ? "" : op + " ") + Render(body.value("right", json()), leftHex);
        }
        if (kind == "accept" || kind == "drop" || kind == "return" || kind == "continue" || kind == "counter")
            return kind;
        if (kind == "reject")
            return "reject";
        if ((kind == "jump" || kind == "goto") && body.is_object())
            return kind + " " + Text(body.value("target", json()));
        if (kind == "limit" && body.is_object())
            return "limit rate " + body.value("rate", json()).dump() + "/" + Text(body.value("per", json()));
        if (kind == "log")
            return body.is_object() && body.contains("prefix") ? "log prefix \"" + Text(body["prefix"]) + "\"" : "log";
        // Renders "meta mark set meta mark or 0x...": the value side starts with the key's hex
        // flag, so numbers next to the mark print in hex.
        if (kind == "mangle" && body.is_object()) {
            bool keyHex = false;
            const std::string key = RenderLeft(body.value("key", json()), keyHex);
            bool valueHex = keyHex;
            return key + " set " + RenderLeft(body.value("value", json()), valueHex);
        }
    }
    // Anything not known is shown as its raw JSON, so the message still names the rule.
    return value.dump();
}

std::string RenderRule(const json& rule)
{
    std::string text;
    for (const json& expression : rule["expr"])
        text += (text.empty() ? "" : " ") + Render(expression);
    return text;
}

std::string RuleName(const Chain& chain, const json& rule)
{
    // A rule without a handle shows "handle null".
    return chain.Title() + " handle " + rule.value("handle", json()).dump() + " `" + RenderRule(rule) + "`";
}

// What the packet shows for the left side of a match.
struct Value {
    // LanAddress stands for the source, which is any card of the LAN rather than one address.
    // Absent means the packet has no such header, so the match fails. Unknown means the value
    // cannot be judged.
    enum Kind { Number, Text, Interface, LanAddress, Address, Absent, Unknown } kind = Unknown;
    std::uint64_t number = 0;
    std::string text = {};
    Ipv4Address address{};
};

struct Packet {
    FlowPacket flow;
    // The mark starts at 0 for every packet and changes only through SetMark.
    std::uint32_t mark = 0;
};

std::uint64_t ProtocolNumber(const std::string& name)
{
    // 0 means no known number, which Holds reads as "cannot compare".
    return name == "tcp" ? 6 : name == "udp" ? 17 : 0;
}

class Evaluator {
public:
    Evaluator(const Ruleset& ruleset, const FirewallContext& context) : ruleset_(ruleset), context_(context) {}

    // How a packet fares through the input base chains.
    struct Fate {
        enum Kind { Accepted, Dropped, Unjudged } kind = Accepted;
        std::string where;      // the rule, or the chain and its policy
        const Chain* base = nullptr; // the base chain where it happened
    };

    // `packet_` is replaced on each run, so a mark set while walking one flow does not carry into
    // the next.
    Fate Run(Packet packet)
    {
        packet_ = packet;
        std::vector<const Chain*> bases;
        for (const Chain& chain : ruleset_.chains) {
            // An IPv4 packet passes only ip and inet chains. Chains of other types, such as route,
            // are not walked.
            if (chain.hook == "input" && chain.type == "filter" && (chain.family == "ip" || chain.family == "inet"))
                bases.push_back(&chain);
        }
        // The stable sort keeps chains of equal priority in their listed order.
        std::stable_sort(bases.begin(), bases.end(),
                         [](const Chain* a, const Chain* b) { return a->priority < b->priority; });
        for (const Chain* base : bases) {
            Outcome outcome = RunChain(*base, 0);
            // An accept ends only its own base chain, so later base chains on the hook still see
            // the packet. A return or falling off the end leaves the decision to the chain's
            // policy.
            if (outcome.end == End::Return) {
                if (base->policy != "drop")
                    continue;
                return {Fate::Dropped, "chain " + base->Title() + ", policy drop", base};
            }
            if (outcome.end == End::Accept)
                continue;
            return {outcome.end == End::Drop ? Fate::Dropped : Fate::Unjudged, outcome.where, base};
        }
        // Left through every base chain, the packet counts as Accepted, with no base chain named.
        return {};
    }

private:
    // Next means the rule did not decide. It may carry a jump target for RunChain to follow.
    enum class End { Accept, Drop, Return, Unknown, Next };
    struct Outcome {
        End end = End::Next;
        std::string where = {};
        std::string target = {}; // of a jump or goto
        bool jumpIsGoto = false;
    };

    // Jump targets are looked up only in the same family and table as the chain that jumps.
    const Chain* Find(const Chain& from, const std::string& name) const
    {
        for (const Chain& chain : ruleset_.chains) {
            if (chain.family == from.family && chain.table == from.table && chain.name == name)
                return &chain;
        }
        return nullptr;
    }

    Outcome RunChain(const Chain& chain, int depth)
    {
        for (const json* rule : chain.rules) {
            Outcome outcome = RunRule(chain, *rule);
            // A rule that neither decided nor jumped, such as a failed match or a counter, passes
            // the packet to the next rule.
            if (outcome.end == End::Next && outcome.target.empty())
                continue;
            if (!outcome.target.empty()) {
                const Chain* target = Find(chain, outcome.target);
                // A target that does not exist, or a jump past the depth limit, stops the
                // judgement as Unknown, so jump loops cannot recurse without end.
                if (target == nullptr || depth >= kMaxJumpDepth)
                    return {End::Unknown, RuleName(chain, *rule) + " jumps to a chain doctor cannot follow"};
                Outcome sub = RunChain(*target, depth + 1);
                // A goto does not come back: the end of its chain ends this one.
                if (sub.end == End::Return && !outcome.jumpIsGoto)
                    continue;
                // Accept, Drop and Unknown end this chain as well, and so does the end of a goto's
                // chain.
                return sub;
            }
            // Next never reaches here, because both kinds of Next were handled above.
            return outcome;
        }
        return {End::Return};
    }

    Outcome RunRule(const Chain& chain, const json& rule)
    {
        // An Unknown match does not end the rule yet: a later match that fails still skips it. For
        // example, `iifname "x" tcp dport 22 drop` is skipped for a UDP packet even when the
        // interface is unknown.
        bool uncertain = false;
        const auto unknown = [&](const std::string& what) {
            return Outcome{End::Unknown, RuleName(chain, rule) + ": " + what};
        };
        for (const json& expression : rule["expr"]) {
            if (!expression.is_object() || expression.size() != 1)
                return unknown("an expression doctor does not know");
            const std::string& kind = expression.begin().key();
        const json& body = expression.begin().value();
            if (kind == "match") {
                const Tri matched = Match(body);
                if (matched == Tri::No)
                    return {End::Next};
                if (matched == Tri::Unknown)
                    uncertain = true;
                continue;
            }
            if (kind == "counter" || kind == "log")
                continue;
            // Rate limits and quotas decide by traffic that doctor cannot see.
            if (kind == "limit" || kind == "quota") {
                uncertain = true;
                continue;
            }
            const bool verdict = kind == "accept" || kind == "drop" || kind == "reject" || kind == "return"
                || kind == "continue" || kind == "jump" || kind == "goto";
            // Once a match is uncertain, neither a verdict nor a mark change can be judged,
            // because either one would depend on that match.
            if (uncertain && (verdict || kind == "mangle"))
                return unknown("a match doctor cannot judge for this packet");
            if (kind == "accept")
                return {End::Accept};
            if (kind == "drop" || kind == "reject")
                return {End::Drop, RuleName(chain, rule)};
            if (kind == "return")
                return {End::Return};
            if (kind == "continue")
                return {End::Next};
            // The target is handed back to RunChain, which follows it.
            if ((kind == "jump" || kind == "goto") && body.is_object() && body.contains("target"))
                return {End::Next, {}, Text(body["target"]), kind == "goto"};
            if (kind == "mangle" && SetMark(body))
                continue;
            // A statement that is not known could change the packet or decide its fate, so the
            // rule cannot be judged.
            return unknown("\"" + kind + "\" is a statement doctor does not know");
        }
        // Expressions that all passed without a verdict, such as a bare counter, leave the packet
        // to the next rule.
        return {End::Next};
    }

    // `meta mark set VALUE` with a number or the mark or'ed/and'ed with one.
    bool SetMark(const json& body)
    {
        const json key = body.value("key", json());
        if (!key.is_object() || !key.contains("meta") || Text(key["meta"].value("key", json())) != "mark")
            return false;
        const json value = body.value("value", json());
        if (value.is_number_unsigned()) {
            packet_.mark = value.get<std::uint32_t>();
            return true;
        }
        for (const char* op : {"|", "&"}) {
            // Only "mark OP number" with the mark itself as the first operand is followed. The
            // operand must equal the key's JSON exactly.
            if (value.is_object() && value.contains(op) && value[op].is_array() && value[op].size() == 2
                && value[op][0] == key && value[op][1].is_number_unsigned()) {
                const auto operand = value[op][1].get<std::uint32_t>();
                // Example: with mark 0x1 and "| 0x10", the mark becomes 0x11; "& 0x10" would give
                // 0.
                packet_.mark = std::string(op) == "|" ? (packet_.mark | operand) : (packet_.mark & operand);
                return true;
            }
        }
        return false;
    }

    Value Left(const json& left) const
    {
        Value value;
        if (!left.is_object() || left.size() != 1)
            return value;
        const std::string& kind = left.begin().key();
        const json& body = left.begin().value();
        const FlowPacket& flow = packet_.flow;
        if (kind == "meta") {
            const std::string key = Text(body.value("key", json()));
            // The walked packets are taken as IPv4 unicast, with the flow's own transport
            // protocol.
            if (key == "l4proto")
                return {Value::Text, 0, flow.l4};
            if (key == "nfproto")
                return {Value::Text, 0, "ipv4"};
            if (key == "protocol")
                return {Value::Text, 0, "ip"};
            if (key == "pkttype")
                return {Value::Text, 0, "unicast"};
            if (key == "mark")
                return {Value::Number, packet_.mark};
            // Without a known interface name, an interface match stays Unknown.
            if ((key == "iifname" || key == "iif") && !context_.interfaceName.empty())
                return {Value::Interface, 0, context_.interfaceName};
            return value;
        }
        if (kind == "payload") {
            const std::string protocol = Text(body.value("protocol", json()));
            const std::string field = Text(body.value("field", json()));
            if (protocol == "udp" || protocol == "tcp" || protocol == "th") {
                // A transport match carries its protocol: another one never matches.
                if (protocol != "th" && protocol != flow.l4)
                    return {Value::Absent};
                if (field == "dport")
                    return {Value::Number, flow.dport};
                // The data packet's source port is picked by the card, so a sport match on it
                // stays Unknown.
                if (field == "sport" && flow.sport)
                    return {Value::Number, *flow.sport};
                return value;
            }
            if (protocol == "ip") {
                if (field == "saddr")
                    return {Value::LanAddress};
                if (field == "daddr")
                    return {Value::Address, 0, {}, context_.hostAddress};
                if (field == "protocol")
                    return {Value::Text, 0, flow.l4};
                return value;
            }
            // These packets carry neither IPv6 nor ICMP headers, so such matches fail.
            if (protocol == "ip6" || protocol == "icmp" || protocol == "icmpv6")
                return {Value::Absent};
            return value;
        }
        if (kind == "ct") {
            const std::string key = Text(body.value("key", json()));
            // The answer to a broadcast belongs to no connection; the data
            // connection is a new one.
            if (key == "state")
                return {Value::Text, 0, "new"};
            if (key == "direction")
                return {Value::Text, 0, "original"};
            return value;
        }
        // Masks a number, as in `meta mark & 0xff == 1`. Any other operand leaves the value
        // Unknown.
        if (kind == "&" && body.is_array() && body.size() == 2) {
            Value inner = Left(body[0]);
            // Flags of another protocol's header are absent all the same.
            if (inner.kind == Value::Number && body[1].is_number_unsigned())
                inner.number &= body[1].get<std::uint64_t>();
            else if (inner.kind != Value::Absent)
                inner.kind = Value::Unknown;
            return inner;
        }
        return value;
    }

    // Whether `right` (a value, set, range, prefix or list of flags) holds `value`.
    Tri Holds(const json& right, const Value& value) const
    {
        // One Yes is enough. Otherwise any Unknown gives Unknown, and an empty set gives No.
        if (right.is_array() || (right.is_object() && right.contains("set") && right["set"].is_array())) {
            const json& elements = right.is_array() ? right : right["set"];
            Tri result = Tri::No;
            for (const json& element : elements) {
                const Tri one = Holds(element, value);
                if (one == Tri::Yes)
                    return Tri::Yes;
                if (one == Tri::Unknown)
                    result = Tri::Unknown;
            }
            return result;
        }
        if (right.is_object() && right.contains("range") && right["range"].is_array() && right["range"].size() == 2) {
            const json& range = right["range"];
            // Only numeric ranges are judged. A range of addresses or names stays Unknown.
            if (value.kind == Value::Number && range[0].is_number_unsigned() && range[1].is_number_unsigned())
                return value.number >= range[0].get<std::uint64_t>() && value.number <= range[1].get<std::uint64_t>()
                    ? Tri::Yes
                    : Tri::No;
            return Tri::Unknown;
        }
        if (right.is_object() && right.contains("prefix") && right["prefix"].is_object()) {
            const auto network = ParseIpv4(Text(right["prefix"].value("addr", json())).c_str());
            const json length = right["prefix"].value("len", json());
            // A prefix length above 32 is not IPv4, so it cannot be judged.
            if (!network || !length.is_number_unsigned() || length.get<int>() > 32)
                return Tri::Unknown;
            if (value.kind == Value::LanAddress)
                return LanInPrefix(context_, *network, length.get<int>());
            if (value.kind == Value::Address)
                return InPrefix(value.address, *network, length.get<int>()) ? Tri::Yes : Tri::No;
            return Tri::Unknown;
        }
        if (right.is_number_unsigned()) {
            if (value.kind == Value::Number)
                return value.number == right.get<std::uint64_t>() ? Tri::Yes : Tri::No;
            // Compares a protocol name to its number: for the answer packet, `meta l4proto 17`
            // holds.
            if (value.kind == Value::Text && ProtocolNumber(value.text) != 0)
                return ProtocolNumber(value.text) == right.get<std::uint64_t>() ? Tri::Yes : Tri::No;
            return Tri::Unknown;
        }
        if (right.is_string()) {
            const std::string text = right.get<std::string>();
            // A named set: its elements are elsewhere.
            if (!text.empty() && text[0] == '@')
                return Tri::Unknown;
            if (value.kind == Value::Text)
                return value.text == text ? Tri::Yes : Tri::No;
            if (value.kind == Value::Interface)
                return InterfaceMatches(value.text, text);
            if (value.kind == Value::Address || value.kind == Value::LanAddress) {
                const auto address = ParseIpv4(text.c_str());
                if (!address)
                    return Tri::Unknown;
                if (value.kind == Value::Address)
                    return *address == value.address ? Tri::Yes : Tri::No;
                // A single address counts as a /32. Unless the LAN is itself a /32, a card address
                // inside the LAN gives Unknown, and one outside gives No.
                return LanInPrefix(context_, *address, 32);
            }
        }
        return Tri::Unknown;
    }

    Tri Match(const json& body) const
    {
        if (!body.is_object())
            return Tri::Unknown;
        const std::string op = Text(body.value("op", json()));
        const Value value = Left(body.value("left", json()));
        // A missing header fails every operator, including !=, so `udp dport != 53` is No for a
        // TCP packet.
        if (value.kind == Value::Absent)
            return Tri::No;
        if (value.kind == Value::Unknown)
            return Tri::Unknown;
        const json right = body.value("right", json());
        if (op == "==" || op == "in")
            return Holds(right, value);
        if (op == "!=") {
            const Tri held = Holds(right, value);
            // != flips Yes and No, while Unknown stays Unknown.
            return held == Tri::Unknown ? Tri::Unknown : held == Tri::Yes ? Tri::No : Tri::Yes;
        }
        // Ordering operators are judged only between numbers.
        if ((op == "<" || op == ">" || op == "<=" || op == ">=") && value.kind == Value::Number
            && right.is_number_unsigned()) {
            const std::uint64_t limit = right.get<std::uint64_t>();
            const bool holds = op == "<"  ? value.number < limit
                             : op == ">"  ? value.number > limit
                             : op == "<=" ? value.number <= limit
                                          : value.number >= limit;
            return holds ? Tri::Yes : Tri::No;
        }
        return Tri::Unknown;
    }

    const Ruleset& ruleset_;
    const FirewallContext& context_;
    Packet packet_;
};

// Builds the suggested command for a drop in `base`. Under firewalld it suggests a service. If
// `base` runs after the shipped table's chain, it suggests accepting packets that carry the
// shipped mark, loading the shipped file first when its table is missing. If `base` runs at or
// before that chain, it suggests accepting the two flows by port.
std::string Fix(const Ruleset& ruleset, const Chain& base, const FirewallContext& context)
{
    if (ruleset.firewalld)
        return "firewall-cmd --permanent --zone=ZONE --add-service=nicfw; firewall-cmd --reload (ZONE: the cards' LAN)";
    const std::string where = base.family + " " + base.table + " " + base.name;
    // Example: a chain at priority 0 runs after the shipped chain at -1, so it already sees the
    // mark.
    if (base.priority > kShippedPriority) {
        const std::string mark = "nft insert rule " + where + " meta mark and " + Hex(kShippedMark) + " == "
            + Hex(kShippedMark) + " accept";
        const std::string keep = " (and the same in /etc/nftables.conf to keep it)";
        if (ruleset.shipped)
            return mark + keep;
        return std::string("nft -f ") + kShippedFile + "; " + mark + keep;
    }
    // A chain ahead of the shipped table's: its mark comes too late there.
    return "nft insert rule " + where + " udp sport 8450 udp dport 8451 accept; nft insert rule " + where
        + " tcp dport " + std::to_string(context.dataPorts.first) + "-" + std::to_string(context.dataPorts.last)
        + " ct state new accept";
}

} // namespace

FirewallJudgement JudgeNftRuleset(const std::string& text, const FirewallContext& context)
{
    // Parsing with exceptions off turns bad text into a discarded value instead of throwing.
    const json document = json::parse(text, nullptr, false);
    Ruleset ruleset;
    std::string why;
    if (document.is_discarded())
        why = "its output does not parse as JSON";
    // A parse error already in `why` skips ParseRuleset.
    if (!why.empty() || !ParseRuleset(document, ruleset, why))
        return {Verdict::Unknown, "could not judge the rule set: " + why,
                "read `nft list ruleset` by hand: it must let in " + std::string(kAnswerFlow) + " and "
                    + DataFlowName(context.dataPorts)};

    Evaluator evaluator(ruleset, context);
    struct Judged {
        std::string flow;
        Evaluator::Fate fate;
    };
    std::vector<Judged> judged;
    // One evaluator serves every packet, since Run resets the packet each time.
    judged.push_back({kAnswerFlow, evaluator.Run({FlowPacket{"udp", 8450, 8451}})});
    Evaluator::Fate data;
    // Stops at the first data port that is not accepted, so `data` holds that port's fate, or the
    // last port's Accepted.
    for (std::uint32_t port = context.dataPorts.first; port <= context.dataPorts.last; ++port) {
        data = evaluator.Run({FlowPacket{"tcp", std::nullopt, static_cast<std::uint16_t>(port)}});
        if (data.kind != Evaluator::Fate::Accepted)
            break;
    }
    judged.push_back({DataFlowName(context.dataPorts), data});

    // A drop is the verdict; a rule doctor cannot follow comes next.
    for (const auto kind : {Evaluator::Fate::Dropped, Evaluator::Fate::Unjudged}) {
        std::string flows;
        const Judged* first = nullptr;
        for (const Judged& one : judged) {
            if (one.fate.kind != kind)
                continue;
            // Names every flow of this kind, as in "drops A and B", but shows only where the first
            // one was stopped.
            flows += (flows.empty() ? "" : " and ") + one.flow;
            if (first == nullptr)
                first = &one;
        }
        if (first == nullptr)
            continue;
        if (kind == Evaluator::Fate::Dropped)
            return {Verdict::Fail, "drops " + flows + ": " + first->fate.where,
                    Fix(ruleset, *first->fate.base, context)};
        return {Verdict::Unknown, "could not judge " + flows + ": " + first->fate.where,
                "check that rule by hand: it must let in " + flows};
    }
    return {Verdict::Pass, "lets in " + std::string(kAnswerFlow) + " and " + DataFlowName(context.dataPorts),
            {}};
}

} // namespace nicfw
