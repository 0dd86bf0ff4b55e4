// The firewall judges on rule sets captured from nft in a namespace of
// their own (rulesets/capture), and on iptables-save texts.
#include "doctor/IptablesJudge.h"
#include "doctor/NftJudge.h"
#include "support/FakeDoctorHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nicfw::test {
namespace {

// The lab's LAN: br0 holds 10.77.0.1/16.
FirewallContext Lab()
{
    FirewallContext context;
    context.interfaceName = "br0";
    context.hostAddress = {10, 77, 0, 1};
    context.lanNetwork = {10, 77, 0, 0};
    context.lanPrefix = 16;
    return context;
}

// Wraps VerdictName so EXPECT_STREQ prints verdict names, not enum numbers, on a mismatch.
const char* Name(Verdict verdict)
{
    return VerdictName(verdict);
}

// One rule set judged under one context; line and remedy are compared as whole strings, and an
// empty remedy means none is expected.
struct NftCase {
    const char* what;
    std::string text;
    FirewallContext context;
    Verdict verdict;
    std::string line; // the whole line
    std::string fix;  // the whole fix
};

// The wording for both flows with the default data ports; a case that fails on one flow names only
// that half.
const std::string kBoth = "the cards' answers (UDP from port 8450 to 8451) and their data connections (TCP to 50100-50199)";
// The rule that lets the shipped table's marked packets through the host's own input chain; its
// mask and value are used exactly as given.
const std::string kMarkRule = "nft insert rule inet filter input meta mark and 0x4e460000 == 0x4e460000 accept";
// Appended to every nft remedy in these cases.
const std::string kKeep = " (and the same in /etc/nftables.conf to keep it)";

TEST(NftJudge, JudgesBothFlowsThroughEveryInputChain)
{
    // Without an interface name, a rule that matches on an interface cannot be judged, so the
    // workstation rules become Unknown at `iif lo accept`.
    FirewallContext noInterface = Lab();
    noInterface.interfaceName = "";
    FirewallContext subnet = Lab();
    subnet.lanNetwork = {10, 77, 1, 0};
    subnet.lanPrefix = 24;
    // When the rule set already holds the shipped table, the expected remedy keeps only the mark
    // rule. A drop in a second table still fails after an accept in the first. The last three
    // cases pass raw text to reach the parse errors.
    const NftCase cases[] = {
        {"no rule set", CapturedRuleset("empty.json"), Lab(), Verdict::Pass, "lets in " + kBoth, ""},
        {"drop policy with established accepted", CapturedRuleset("drop-established.json"), Lab(), Verdict::Fail,
         "drops " + kBoth + ": chain inet filter input, policy drop",
         "nft -f /usr/share/doc/nicfw/nicfw.nft; " + kMarkRule + kKeep},
        // The shipped table's accept does not undo the host's drop.
        {"the same and the shipped table", CapturedRuleset("drop-plus-shipped.json"), Lab(), Verdict::Fail,
         "drops " + kBoth + ": chain inet filter input, policy drop", kMarkRule + kKeep},
        {"the same and the admin's mark rule", CapturedRuleset("drop-shipped-mark.json"), Lab(), Verdict::Pass,
         "lets in " + kBoth, ""},
        {"a match doctor does not know", CapturedRuleset("unknown.json"), Lab(), Verdict::Unknown,
         "could not judge " + kBoth
             + ": inet filter input handle 2 `fib daddr type local limit rate 10/second accept`: a match doctor "
               "cannot judge for this packet",
         "check that rule by hand: it must let in " + kBoth},
        // The answers pass through the jump to "lan"; the data connection meets the reject.
        {"a workstation's rules", CapturedRuleset("workstation.json"), Lab(), Verdict::Fail,
         "drops their data connections (TCP to 50100-50199): inet filter input handle 12 "
         "`log prefix \"in-drop \" counter reject`",
         "nft -f /usr/share/doc/nicfw/nicfw.nft; " + kMarkRule + kKeep},
        {"the same without a known interface", CapturedRuleset("workstation.json"), noInterface, Verdict::Unknown,
         "could not judge " + kBoth + ": inet filter input handle 3 `iif lo accept`: a match doctor cannot judge "
         "for this packet",
         "check that rule by hand: it must let in " + kBoth},
        {"a drop in a second table after an accept in the first", CapturedRuleset("second.json"), Lab(), Verdict::Fail,
         "drops their data connections (TCP to 50100-50199): ip second input handle 2 "
         "`tcp dport 50100-50199 counter drop`",
         "nft -f /usr/share/doc/nicfw/nicfw.nft; nft insert rule ip second input meta mark and 0x4e460000 == "
         "0x4e460000 accept"
             + kKeep},
        // The answers never meet the TCP flags, and a nat chain filters nothing.
        {"TCP flags and a nat chain on the input hook", CapturedRuleset("flags-and-nat.json"), Lab(), Verdict::Unknown,
         "could not judge their data connections (TCP to 50100-50199): inet t input handle 3 "
         "`tcp flags and syn,ack == syn tcp dport 50100-50199 accept`: a match doctor cannot judge for this packet",
         "check that rule by hand: it must let in their data connections (TCP to 50100-50199)"},
        {"an accept of part of the LAN", CapturedRuleset("partial-lan.json"), Lab(), Verdict::Unknown,
         "could not judge " + kBoth + ": inet filter input handle 2 `ip saddr 10.77.1.0/24 accept`: a match "
         "doctor cannot judge for this packet",
         "check that rule by hand: it must let in " + kBoth},
        {"an accept of the whole LAN", CapturedRuleset("partial-lan.json"), subnet, Verdict::Pass, "lets in " + kBoth, ""},
        {"firewalld's table", CapturedRuleset("firewalld-like.json"), Lab(), Verdict::Fail,
         "drops " + kBoth + ": inet firewalld filter_INPUT handle 4 `reject`",
         "firewall-cmd --permanent --zone=ZONE --add-service=nicfw; firewall-cmd --reload (ZONE: the cards' LAN)"},
        {"text that is not JSON", "table inet filter {", Lab(), Verdict::Unknown,
         "could not judge the rule set: its output does not parse as JSON",
         "read `nft list ruleset` by hand: it must let in " + kBoth},
        {"JSON that is not nft's", R"({"nftables": 5})", Lab(), Verdict::Unknown,
         "could not judge the rule set: its output is not nft's JSON (no \"nftables\" list)",
         "read `nft list ruleset` by hand: it must let in " + kBoth},
        {"a rule of no listed chain", R"({"nftables":[{"rule":{"family":"inet","table":"t","chain":"c","expr":[]}}]})",
         Lab(), Verdict::Unknown, "could not judge the rule set: a rule belongs to no listed chain or has no expressions",
         "read `nft list ruleset` by hand: it must let in " + kBoth},
    };
    for (const NftCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is judged on its own; verdict, line and remedy must all match.
        const FirewallJudgement judgement = JudgeNftRuleset(c.text, c.context);
        EXPECT_STREQ(Name(judgement.verdict), Name(c.verdict));
        EXPECT_EQ(judgement.line, c.line);
        EXPECT_EQ(judgement.fix, c.fix);
    }
}

TEST(NftJudge, OnlyTheDataPortsInUseAreJudged)
{
    FirewallContext context = Lab();
    // These ports replace the default 50100-50199 range, both in what is judged and in the wording
    // of the line.
    context.dataPorts = {50300, 50310};
    // The second table drops 50100-50199 only.
    const FirewallJudgement judgement = JudgeNftRuleset(CapturedRuleset("second.json"), context);
    // A pass, because the drop in second.json covers 50100-50199 and never meets 50300-50310.
    EXPECT_EQ(judgement.verdict, Verdict::Pass) << judgement.line;
    EXPECT_EQ(judgement.line, "lets in the cards' answers (UDP from port 8450 to 8451) and their data connections "
                              "(TCP to 50300-50310)");
}

// Unlike NftCase, no remedy text is listed: the loop only checks that some remedy is present
// exactly when the verdict is not Pass.
struct IptablesCase {
    const char* what;
    const char* text;
    Verdict verdict;
    std::string line;
};

TEST(IptablesJudge, JudgesTheFilterTablesInputChain)
{
    // In the user-chain case, the UDP RETURN sends the answers back to INPUT's ACCEPT policy,
    // while the TCP REJECT in lan catches the data connections, so only those are named.
    const IptablesCase cases[] = {
        {"no filter table", "*nat\n:PREROUTING ACCEPT [0:0]\nCOMMIT\n", Verdict::Pass,
         "no INPUT chain in the filter table"},
        {"drop policy with established accepted",
         "*filter\n:INPUT DROP [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
         "-A INPUT -i lo -j ACCEPT\n-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT\nCOMMIT\n",
         Verdict::Fail, "drops the cards' answers (UDP from port 8450 to 8451): chain filter INPUT, policy DROP"},
        {"the fix applied",
         "*filter\n:INPUT DROP [0:0]\n-A INPUT -p udp -m udp --sport 8450 --dport 8451 -j ACCEPT\n"
         "-A INPUT -p tcp -m tcp --dport 50100:50199 -m conntrack --ctstate NEW -j ACCEPT\n"
         "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT\nCOMMIT\n",
         Verdict::Pass,
         "lets in the cards' answers (UDP from port 8450 to 8451) and their data connections (TCP to 50100-50199)"},
        {"a user chain that rejects the data connection",
         "*filter\n:INPUT ACCEPT [0:0]\n:lan - [0:0]\n-A INPUT -s 10.77.0.0/16 -j lan\n"
         "-A lan -p udp -m multiport --dports 8451,9000:9010 -j RETURN\n"
         "-A lan -p tcp -m comment --comment \"no data\" -j REJECT --reject-with icmp-port-unreachable\nCOMMIT\n",
         Verdict::Fail,
         "drops their data connections (TCP to 50100-50199): `-A lan -p tcp -m comment --comment \"no data\" -j "
         "REJECT --reject-with icmp-port-unreachable`"},
        {"a match doctor does not know",
         "*filter\n:INPUT DROP [0:0]\n-A INPUT -m addrtype --dst-type LOCAL -j ACCEPT\nCOMMIT\n", Verdict::Unknown,
         "could not judge the cards' answers (UDP from port 8450 to 8451): `-A INPUT -m addrtype --dst-type LOCAL -j "
         "ACCEPT`: a match doctor does not know"},
    };
    for (const IptablesCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FirewallJudgement judgement = JudgeIptablesSave(c.text, Lab());
        EXPECT_STREQ(Name(judgement.verdict), Name(c.verdict));
        EXPECT_EQ(judgement.line, c.line);
        // A remedy is expected exactly when the verdict is not Pass.
        EXPECT_EQ(judgement.fix.empty(), c.verdict == Verdict::Pass) << judgement.fix;
    }
}

} // namespace
} // namespace nicfw::test
