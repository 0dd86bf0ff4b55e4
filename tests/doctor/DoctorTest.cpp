// The checks of `doctor` in order, on a host whose facts the test sets.
#include "doctor/Checks.h"
#include "doctor/Doctor.h"
#include "support/FakeDoctorHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace nicfw::test {
namespace {

using ::testing::ElementsAre;

// "ok interface: br0 10.77.0.1/16, as the routes pick it", as the CLI prints it, without the fix.
std::vector<std::string> Lines(const std::vector<Finding>& findings)
{
    // Remedy text is not part of these lines, so the comparisons cover only the verdict word, the
    // check name and the line.
    std::vector<std::string> lines;
    for (const Finding& finding : findings)
        lines.push_back(std::string(VerdictWord(finding.verdict)) + " " + finding.check + ": " + finding.line);
    return lines;
}

TEST(Doctor, AHostWhereAllIsWellPassesEveryCheckInOrder)
{
    // The fake's defaults describe a host where every check passes; each case further down changes
    // one fact from this baseline.
    FakeDoctorHost host;
    std::vector<std::string> heard;
    // The callback hears each finding as it is made, and its count matching the returned list
    // shows each finding is both reported and returned.
    const auto findings = RunDoctor(host, "", [&](const Finding& f) { heard.push_back(f.check); });
    EXPECT_THAT(Lines(findings),
                ElementsAre("ok interface: br0 10.77.0.1/16, as the routes pick it",
                            "ok route changes: through /usr/libexec/nicfw/nicfw-netadmin, whose session opens and ends",
                            "ok state folder: /home/ann/.local/state/nicfw/backups takes the backups",
                            "ok nicfw.inf: NEWVER 2.00, FWFILE nicfw200.bin, HWTYPE HW-100",
                            "ok image: nicfw200.bin is a readable file",
                            "ok discovery: 1 card answered on br0 (1 of a type nicfw.inf lists)",
                            "ok firewall nftables: lets in the cards' answers (UDP from port 8450 to 8451) and their "
                            "data connections (TCP to 50100-50199)",
                            "ok firewall iptables: iptables-save is not installed"));
    EXPECT_TRUE(AllPass(findings));
    EXPECT_EQ(heard.size(), findings.size());
    // One route-change session was opened, on the interface the routes picked.
    EXPECT_THAT(host.sessions, ElementsAre("br0"));
    // No interface was named, so discovery was asked with an empty name.
    EXPECT_THAT(host.discoveredOn, ElementsAre(""));
    // The fake logs each program the doctor runs in order, including iptables-save even though its
    // finding reports it as not installed.
    EXPECT_THAT(host.ran, ElementsAre("nft -j list ruleset", "iptables-save -t filter"));
}

// One change to the good host, and the one finding it changes.
struct Case {
    const char* what;
    // Applied to a fresh default host before the run.
    std::function<void(FakeDoctorHost&)> change;
    // Passed to RunDoctor as the named interface; empty leaves the choice to the routes.
    std::string interfaceName;
    // The name of the one finding the case inspects; the other findings matter only through
    // AllPass.
    std::string check;
    Verdict verdict;
    std::string line;
    // Whether the finding must carry remedy text.
    bool fixGiven;
};

TEST(Doctor, EachFaultIsOneLineWithItsFix)
{
    // The first two cases leave the host alone and differ only in the interface named: wlan0 has
    // no IPv4 address and fails, while eth1 has one and passes without remedy even though the
    // routes prefer br0.
    const Case cases[] = {
        {"a named interface without IPv4", [](FakeDoctorHost&) {}, "wlan0", "interface", Verdict::Fail,
         "no interface wlan0 with an IPv4 address", true},
        {"a named interface the routes would not pick", [](FakeDoctorHost&) {}, "eth1", "interface", Verdict::Pass,
         "eth1 192.168.5.1/24 (the routes alone would pick br0)", false},
        {"routes that pick loopback", [](FakeDoctorHost& h) { h.hostAddress = Ipv4Address{127, 0, 0, 1}; }, "", "interface",
         Verdict::Fail, "the routes pick the loopback interface for the cards' broadcast", true},
        {"no right to change routes",
         [](FakeDoctorHost& h) { h.right = {false, {}, "no CAP_NET_ADMIN, and no nicfw-netadmin that this user may run"}; },
         "", "route changes", Verdict::Fail, "no CAP_NET_ADMIN, and no nicfw-netadmin that this user may run", true},
        {"a session that fails", [](FakeDoctorHost& h) { h.sessionProblem = "another run holds the host"; }, "",
         "route changes", Verdict::Fail,
         "a session of /usr/libexec/nicfw/nicfw-netadmin failed: another run holds the host", true},
        {"a state folder others may write",
         [](FakeDoctorHost& h) { h.folderProblem = "backup folder: /x is writable by others"; }, "", "state folder",
         Verdict::Fail, "backup folder: /x is writable by others", true},
        {"no nicfw.inf", [](FakeDoctorHost& h) { h.descriptionRead = false; }, "", "nicfw.inf", Verdict::Fail,
         "cannot read NEWVER, FWFILE and HWTYPE from /srv/fw/nicfw.inf", true},
        {"no nicfw.inf, so no image", [](FakeDoctorHost& h) { h.descriptionRead = false; }, "", "image", Verdict::Unknown,
         "not known without nicfw.inf", true},
        {"a missing image", [](FakeDoctorHost& h) { h.imageProblem = "image nicfw200.bin is missing"; }, "", "image",
         Verdict::Fail, "image nicfw200.bin is missing", true},
        {"the reply port taken", [](FakeDoctorHost& h) { h.round = {true, false, 0, {}}; }, "", "discovery", Verdict::Fail,
         "no query sent: another program holds the reply port 8451", true},
        {"a query that could not be sent", [](FakeDoctorHost& h) { h.round = {false, false, 0, {}}; }, "", "discovery",
         Verdict::Fail, "no query sent: the broadcast could not leave on br0", true},
        {"no card", [](FakeDoctorHost& h) { h.round = {false, true, 0, {}}; }, "", "discovery", Verdict::Fail,
         "no card answered on br0", true},
        // A card with a foreign address on the LAN is no sign of another interface.
        {"answers from another interface's subnet",
         [](FakeDoctorHost& h) { h.round = {false, true, 2, {{10, 77, 1, 20}, {192, 168, 5, 7}, {192, 168, 1, 20}}}; }, "",
         "discovery", Verdict::Warn,
         "3 cards answered on br0 (2 of a type nicfw.inf lists); 1 from another interface's subnet, first "
         "192.168.5.7 on eth1",
         true},
        {"a rule set that does not parse",
         [](FakeDoctorHost& h) { h.programs["nft"] = {true, 0, "{\"nftables\": [", ""}; }, "", "firewall nftables",
         Verdict::Unknown, "could not judge the rule set: its output does not parse as JSON", true},
        {"nft that fails", [](FakeDoctorHost& h) { h.programs["nft"] = {true, 1, "", "netlink: Error: cache init"}; }, "",
         "firewall nftables", Verdict::Unknown,
         "could not read the rule set: nft -j list ruleset: exit 1: netlink: Error: cache init", true},
        {"no nft", [](FakeDoctorHost& h) { h.programs.erase("nft"); }, "", "firewall nftables", Verdict::Pass,
         "nft is not installed", false},
        {"iptables rules that drop",
         [](FakeDoctorHost& h) { h.programs["iptables-save"] = {true, 0, "*filter\n:INPUT DROP [0:0]\nCOMMIT\n", ""}; }, "",
         "firewall iptables", Verdict::Fail,
         "drops the cards' answers (UDP from port 8450 to 8451): chain filter INPUT, policy DROP", true},
        {"no right to read the firewall", [](FakeDoctorHost& h) { h.root = false; }, "", "firewall", Verdict::Unknown,
         "not read: reading the host firewall needs root (CAP_NET_ADMIN), and the route helper has no verb for it",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh host per case, so no change leaks into the next one.
        FakeDoctorHost host;
        c.change(host);
        const auto findings = RunDoctor(host, c.interfaceName);
        const auto found = std::find_if(findings.begin(), findings.end(),
                                        [&](const Finding& f) { return f.check == c.check; });
        // On failure the printed lines show which checks did run, for instance when a change
        // removed the check this case looks for.
        ASSERT_NE(found, findings.end()) << testing::PrintToString(Lines(findings));
        // Verdict names are compared instead of enum values, so a mismatch prints readable words.
        EXPECT_STREQ(VerdictName(found->verdict), VerdictName(c.verdict));
        EXPECT_EQ(found->line, c.line);
        EXPECT_EQ(!found->fix.empty(), c.fixGiven) << found->fix;
        // Only a warning leaves the run passing.
        EXPECT_EQ(AllPass(findings), Passes(c.verdict));
    }
}

TEST(Doctor, WithoutRootNeighboursThatAnswerArpButNoCardAreNamedAsAHint)
{
    // `ip -j -4 neigh show` as it prints two neighbours of br0 that answer
    // ARP, one it was told of and one of another interface.
    const std::string neighbours =
        R"([{"dst":"10.77.1.20","dev":"br0","lladdr":"02:00:00:12:34:56","state":["REACHABLE"]},)"
        R"({"dst":"10.77.2.30","dev":"br0","lladdr":"02:00:00:ab:cd:02","state":["STALE"]},)"
        R"({"dst":"10.77.9.9","dev":"br0","lladdr":"02:00:00:00:00:09","state":["PERMANENT"]},)"
        R"({"dst":"192.168.5.7","dev":"eth1","lladdr":"02:00:00:00:00:07","state":["REACHABLE"]}])";
    // A discovery round, the ip output the fake returns with it, and whether a "firewall hint"
    // finding must appear.
    struct HintCase {
        const char* what;
        DiscoveryRound round;
        std::string neighbours;
        bool hint;
    };
    const HintCase cases[] = {
        {"no card, neighbours that answer", {false, true, 0, {}}, neighbours, true},
        {"no card, no neighbour", {false, true, 0, {}}, "[]", false},
        {"cards answered", {false, true, 1, {{10, 77, 1, 20}}}, neighbours, false},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDoctorHost host;
        // Without root the rule set cannot be read, so the doctor falls back to counting
        // neighbours that answer ARP.
        host.root = false;
        host.round = c.round;
        // The fake answers the ip program with this output and exit 0.
        host.programs["ip"] = {true, 0, c.neighbours, ""};
        const auto findings = RunDoctor(host, "");
        // rfind at position 0 is a starts-with test: no logged command may begin with nft.
        EXPECT_EQ(std::count_if(host.ran.begin(), host.ran.end(),
                                [](const std::string& line) { return line.rfind("nft", 0) == 0; }),
                  0)
            << "nft is not run without the right to read the firewall";
        const auto hint = std::find_if(findings.begin(), findings.end(),
                                       [](const Finding& f) { return f.check == "firewall hint"; });
        ASSERT_EQ(hint != findings.end(), c.hint) << testing::PrintToString(Lines(findings));
        if (c.hint) {
            EXPECT_EQ(hint->verdict, Verdict::Warn);
            // The count of 2 traces through the list: the REACHABLE and STALE entries on br0
            // count, while the PERMANENT one on br0 and the eth1 entry do not.
            EXPECT_EQ(hint->line, "2 neighbours on br0 answer ARP but no card answered the query: a host firewall "
                                  "may drop the cards' answers (UDP from port 8450 to 8451) (a hint, not a verdict)");
        }
    }
}

TEST(Doctor, NeighboursAreCountedFromIpsJson)
{
    // Text that is not JSON, and a JSON object where a list is expected, both give zero instead of
    // an error.
    EXPECT_EQ(CountAnsweringNeighbours("not json", "br0"), 0);
    EXPECT_EQ(CountAnsweringNeighbours(R"({"dst":"10.77.1.20"})", "br0"), 0);
    // Of three br0 entries only the DELAY one counts; FAILED and an entry with no state are not
    // taken as answering.
    EXPECT_EQ(CountAnsweringNeighbours(R"([{"dst":"10.77.1.20","dev":"br0","state":["DELAY"]},)"
                                       R"({"dst":"10.77.1.21","dev":"br0","state":["FAILED"]},)"
                                       R"({"dst":"10.77.1.22","dev":"br0"}])",
                                       "br0"),
              1);
}

} // namespace
} // namespace nicfw::test
