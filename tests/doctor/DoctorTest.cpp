// The checks of `doctor` in order, on a host whose facts the test sets.
#include "doctor/Checks.h"
#include "doctor/Doctor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace nicfw::test {
namespace {

using ::testing::ElementsAre;

std::string Ruleset(const std::string& name)
{
    std::ifstream file(std::string(NICFW_SOURCE_DIR) + "/tests/doctor/rulesets/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A host where all is well unless a test changes it.
class FakeHost final : public DoctorHost {
public:
    std::vector<LocalInterface> interfaces{{"lo", {127, 0, 0, 1}, 8}, {"br0", {10, 77, 0, 1}, 16},
                                           {"eth1", {192, 168, 5, 1}, 24}};
    std::optional<Ipv4Address> hostAddress = Ipv4Address{10, 77, 0, 1};
    HostChangeRight right{true, "/usr/libexec/nicfw/nicfw-netadmin", {}};
    std::optional<std::string> sessionProblem;
    std::vector<std::string> sessions; // the interfaces sessions were opened for
    std::optional<std::string> folderProblem;
    bool descriptionRead = true;
    std::optional<std::string> imageProblem;
    DiscoveryRound round{false, true, 1, {{10, 77, 1, 20}}};
    std::vector<std::string> discoveredOn;
    bool root = true;
    // Program name -> what it prints; a name that is missing is not installed.
    std::map<std::string, ProgramOutput> programs{
        {"nft", {true, 0, Ruleset("drop-shipped-mark.json"), ""}},
        {"ip", {true, 0, "[]", ""}},
    };
    std::vector<std::string> ran;

    std::vector<LocalInterface> Interfaces() override { return interfaces; }
    std::optional<Ipv4Address> HostAddress() override { return hostAddress; }
    HostChangeRight ChangeRight() override { return right; }
    std::optional<std::string> SessionProblem(const std::string&, const std::string& interfaceName) override
    {
        sessions.push_back(interfaceName);
        return sessionProblem;
    }
    std::string StateFolder() override { return "/home/ann/.local/state/nicfw/backups"; }
    std::optional<std::string> StateFolderProblem() override { return folderProblem; }
    bool ReadDescription(FirmwareDescription& description) override
    {
        std::strcpy(description.newVersion, "2.00");
        std::strcpy(description.firmwareFile, "nicfw200.bin");
        std::strcpy(description.hardwareTypes[0], "HW-100");
        description.hardwareTypeCount = 1;
        return descriptionRead;
    }
    std::string CurrentFolder() override { return "/srv/fw"; }
    std::optional<std::string> ImageProblem(const char*) override { return imageProblem; }
    DiscoveryRound Discover(const FirmwareDescription&, const std::string& interfaceName) override
    {
        discoveredOn.push_back(interfaceName);
        return round;
    }
    bool MayReadFirewall() override { return root; }
    ProgramOutput Run(const CommandLine& argv) override
    {
        ran.push_back(JoinCommandLine(argv));
        const auto found = programs.find(argv.front());
        return found == programs.end() ? ProgramOutput{} : found->second;
    }
    DataPortRange DataPorts() override { return kDefaultDataPorts; }
};

// "ok interface: br0 10.77.0.1/16, as the routes pick it", as the CLI prints it, without the fix.
std::vector<std::string> Lines(const std::vector<Finding>& findings)
{
    std::vector<std::string> lines;
    for (const Finding& finding : findings)
        lines.push_back(std::string(VerdictWord(finding.verdict)) + " " + finding.check + ": " + finding.line);
    return lines;
}

TEST(Doctor, AHostWhereAllIsWellPassesEveryCheckInOrder)
{
    FakeHost host;
    std::vector<std::string> heard;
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
    EXPECT_THAT(host.sessions, ElementsAre("br0"));
    EXPECT_THAT(host.discoveredOn, ElementsAre(""));
    EXPECT_THAT(host.ran, ElementsAre("nft -j list ruleset", "iptables-save -t filter"));
}

// One change to the good host, and the one finding it changes.
struct Case {
    const char* what;
    std::function<void(FakeHost&)> change;
    std::string interfaceName;
    std::string check;
    Verdict verdict;
    std::string line;
    bool fixGiven;
};

TEST(Doctor, EachFaultIsOneLineWithItsFix)
{
    const Case cases[] = {
        {"a named interface without IPv4", [](FakeHost&) {}, "wlan0", "interface", Verdict::Fail,
         "no interface wlan0 with an IPv4 address", true},
        {"a named interface the routes would not pick", [](FakeHost&) {}, "eth1", "interface", Verdict::Pass,
         "eth1 192.168.5.1/24 (the routes alone would pick br0)", false},
        {"routes that pick loopback", [](FakeHost& h) { h.hostAddress = Ipv4Address{127, 0, 0, 1}; }, "", "interface",
         Verdict::Fail, "the routes pick the loopback interface for the cards' broadcast", true},
        {"no right to change routes",
         [](FakeHost& h) { h.right = {false, {}, "no CAP_NET_ADMIN, and no nicfw-netadmin that this user may run"}; },
         "", "route changes", Verdict::Fail, "no CAP_NET_ADMIN, and no nicfw-netadmin that this user may run", true},
        {"a session that fails", [](FakeHost& h) { h.sessionProblem = "another run holds the host"; }, "",
         "route changes", Verdict::Fail,
         "a session of /usr/libexec/nicfw/nicfw-netadmin failed: another run holds the host", true},
        {"a state folder others may write",
         [](FakeHost& h) { h.folderProblem = "backup folder: /x is writable by others"; }, "", "state folder",
         Verdict::Fail, "backup folder: /x is writable by others", true},
        {"no nicfw.inf", [](FakeHost& h) { h.descriptionRead = false; }, "", "nicfw.inf", Verdict::Fail,
         "cannot read NEWVER, FWFILE and HWTYPE from /srv/fw/nicfw.inf", true},
        {"no nicfw.inf, so no image", [](FakeHost& h) { h.descriptionRead = false; }, "", "image", Verdict::Unknown,
         "not known without nicfw.inf", true},
        {"a missing image", [](FakeHost& h) { h.imageProblem = "image nicfw200.bin is missing"; }, "", "image",
         Verdict::Fail, "image nicfw200.bin is missing", true},
        {"the reply port taken", [](FakeHost& h) { h.round = {true, false, 0, {}}; }, "", "discovery", Verdict::Fail,
         "no query sent: another program holds the reply port 8451", true},
        {"a query that could not be sent", [](FakeHost& h) { h.round = {false, false, 0, {}}; }, "", "discovery",
         Verdict::Fail, "no query sent: the broadcast could not leave on br0", true},
        {"no card", [](FakeHost& h) { h.round = {false, true, 0, {}}; }, "", "discovery", Verdict::Fail,
         "no card answered on br0", true},
        // A card with a foreign address on the LAN is no sign of another interface.
        {"answers from another interface's subnet",
         [](FakeHost& h) { h.round = {false, true, 2, {{10, 77, 1, 20}, {192, 168, 5, 7}, {192, 168, 1, 20}}}; }, "",
         "discovery", Verdict::Warn,
         "3 cards answered on br0 (2 of a type nicfw.inf lists); 1 from another interface's subnet, first "
         "192.168.5.7 on eth1",
         true},
        {"a rule set that does not parse",
         [](FakeHost& h) { h.programs["nft"] = {true, 0, "{\"nftables\": [", ""}; }, "", "firewall nftables",
         Verdict::Unknown, "could not judge the rule set: its output does not parse as JSON", true},
        {"nft that fails", [](FakeHost& h) { h.programs["nft"] = {true, 1, "", "netlink: Error: cache init"}; }, "",
         "firewall nftables", Verdict::Unknown,
         "could not read the rule set: nft -j list ruleset: exit 1: netlink: Error: cache init", true},
        {"no nft", [](FakeHost& h) { h.programs.erase("nft"); }, "", "firewall nftables", Verdict::Pass,
         "nft is not installed", false},
        {"iptables rules that drop",
         [](FakeHost& h) { h.programs["iptables-save"] = {true, 0, "*filter\n:INPUT DROP [0:0]\nCOMMIT\n", ""}; }, "",
         "firewall iptables", Verdict::Fail,
         "drops the cards' answers (UDP from port 8450 to 8451): chain filter INPUT, policy DROP", true},
        {"no right to read the firewall", [](FakeHost& h) { h.root = false; }, "", "firewall", Verdict::Unknown,
         "not read: reading the host firewall needs root (CAP_NET_ADMIN), and the route helper has no verb for it",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        c.change(host);
        const auto findings = RunDoctor(host, c.interfaceName);
        const auto found = std::find_if(findings.begin(), findings.end(),
                                        [&](const Finding& f) { return f.check == c.check; });
        ASSERT_NE(found, findings.end()) << testing::PrintToString(Lines(findings));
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
        FakeHost host;
        host.root = false;
        host.round = c.round;
        host.programs["ip"] = {true, 0, c.neighbours, ""};
        const auto findings = RunDoctor(host, "");
        EXPECT_EQ(std::count_if(host.ran.begin(), host.ran.end(),
                                [](const std::string& line) { return line.rfind("nft", 0) == 0; }),
                  0)
            << "nft is not run without the right to read the firewall";
        const auto hint = std::find_if(findings.begin(), findings.end(),
                                       [](const Finding& f) { return f.check == "firewall hint"; });
        ASSERT_EQ(hint != findings.end(), c.hint) << testing::PrintToString(Lines(findings));
        if (c.hint) {
            EXPECT_EQ(hint->verdict, Verdict::Warn);
            EXPECT_EQ(hint->line, "hint, not a verdict: 2 neighbours on br0 answer ARP but no card answered the "
                                  "query; a host firewall may drop the cards' answers (UDP from port 8450 to 8451)");
        }
    }
}

TEST(Doctor, NeighboursAreCountedFromIpsJson)
{
    EXPECT_EQ(CountAnsweringNeighbours("not json", "br0"), 0);
    EXPECT_EQ(CountAnsweringNeighbours(R"({"dst":"10.77.1.20"})", "br0"), 0);
    EXPECT_EQ(CountAnsweringNeighbours(R"([{"dst":"10.77.1.20","dev":"br0","state":["DELAY"]},)"
                                       R"({"dst":"10.77.1.21","dev":"br0","state":["FAILED"]},)"
                                       R"({"dst":"10.77.1.22","dev":"br0"}])",
                                       "br0"),
              1);
}

} // namespace
} // namespace nicfw::test
