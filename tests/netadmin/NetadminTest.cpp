// nicfw-netadmin as built: what it refuses before anything runs, and the
// changes it makes, in a private network namespace.
#include "support/Lab.h"
#include "support/NetNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using ::testing::HasSubstr;

// The helper is run as the build produced it, from the build tree.
const std::string kHelper = std::string(NICFW_BINARY_DIR) + "/src/netadmin/nicfw-netadmin";

struct Outcome {
    int exit = -1;
    std::string output; // standard error and output together
};

// The command goes through /bin/sh so that 2>&1 joins standard error to standard output. The
// helper path becomes $0 and the arguments become $@. Because of exec, the status that RunProgram
// returns is the helper's own.
Outcome Helper(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kHelper};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Outcome outcome;
    outcome.exit = RunProgram(argv, &outcome.output);
    return outcome;
}

// Each refusal has a name for the trace and the argument words given to the helper.
struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
};

// Every one is refused with exit 2 and one line, before anything runs; the
// interface "lo" exists everywhere and holds no 10.x address.
const Refusal kRefusals[] = {
    {"no arguments", {}},
    {"unknown command", {"link", "del", "lo"}},
    {"check with more", {"check", "now"}},
    {"too few", {"route", "replace", "10.77.1.20/32", "dev", "lo", "src"}},
    {"too many", {"neigh", "del", "10.77.1.20", "dev", "lo", "extra"}},
    {"leading zero", {"neigh", "del", "10.77.01.20", "dev", "lo"}},
    {"fourth dot", {"neigh", "del", "10.77.1.20.", "dev", "lo"}},
    {"five parts", {"neigh", "del", "10.77.1.20.5", "dev", "lo"}},
    {"short MAC", {"neigh", "replace", "10.77.1.20", "lladdr", "02:00:00:12:34", "dev", "lo", "nud", "permanent"}},
    {"MAC with dashes",
     {"neigh", "replace", "10.77.1.20", "lladdr", "02-00-00-12-34-56", "dev", "lo", "nud", "permanent"}},
    {"multicast MAC",
     {"neigh", "replace", "10.77.1.20", "lladdr", "01:00:5e:00:00:01", "dev", "lo", "nud", "permanent"}},
    {"not permanent", {"neigh", "replace", "10.77.1.20", "lladdr", "02:00:00:12:34:56", "dev", "lo", "nud", "stale"}},
    {"slash in interface", {"neigh", "del", "10.77.1.20", "dev", "lo/x"}},
    {"16-character interface", {"neigh", "del", "10.77.1.20", "dev", "abcdefghijklmnop"}},
    {"interface as option", {"neigh", "del", "10.77.1.20", "dev", "-all"}},
    {"no such interface", {"neigh", "del", "10.77.1.20", "dev", "nicfwnone0"}},
    {"not /32", {"route", "replace", "10.77.0.0/16", "dev", "lo", "src", "127.0.0.1"}},
    {"no prefix", {"route", "del", "10.77.1.20", "dev", "lo"}},
    {"default route", {"route", "replace", "0.0.0.0/32", "dev", "lo", "src", "127.0.0.1"}},
    {"default by name", {"route", "replace", "default", "dev", "lo", "src", "127.0.0.1"}},
    {"multicast destination", {"route", "replace", "224.0.0.1/32", "dev", "lo", "src", "127.0.0.1"}},
    {"broadcast destination", {"route", "replace", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"}},
    {"loopback neighbour", {"neigh", "del", "127.0.0.2", "dev", "lo"}},
    {"source not held", {"route", "replace", "10.77.1.20/32", "dev", "lo", "src", "10.77.0.1"}},
    {"a gateway", {"route", "replace", "10.77.1.20/32", "via", "10.77.0.9", "dev", "lo"}},
};

TEST(Netadmin, RefusesEveryMalformedRequestWithExitTwoAndOneLine)
{
    // In a namespace of its own: a request wrongly taken changes nothing of the machine's.
    ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        const Outcome outcome = Helper(refusal.arguments);
        EXPECT_EQ(outcome.exit, 2) << outcome.output;
        EXPECT_THAT(outcome.output, ::testing::StartsWith("nicfw-netadmin: "));
        // This check must come before the newline check. With empty output, find returns npos and
        // size() - 1 wraps to npos as well, so that check alone would pass.
        ASSERT_FALSE(outcome.output.empty());
        // The only newline must be the last character, so the output is exactly one line.
        EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1) << outcome.output;
    }
}

// Ip ignores ip's exit status and returns only its output. An empty result is how the test shows
// that an entry is gone.
std::string Ip(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out;
    RunProgram(argv, &out);
    return out;
}

// As root it makes each change, in a namespace of the test's own.
TEST(Netadmin, MakesTheChangesItIsAskedFor)
{
    ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"/usr/sbin/ip", "link", "add", "nicfw0", "type", "veth", "peer", "name", "nicfw1"},
             {"/usr/sbin/ip", "addr", "add", "10.77.0.1/16", "dev", "nicfw0"},
             {"/usr/sbin/ip", "link", "set", "nicfw0", "up"}})
        ASSERT_EQ(RunProgram(argv), 0);

    // Here check succeeds with exit 0, whereas in the refusals "check now" gives 2.
    EXPECT_EQ(Helper({"check"}).exit, 0);
    // The route is added before the neighbour, and both use the interface and source that were set
    // up above.
    EXPECT_EQ(Helper({"route", "replace", "11.22.33.44/32", "dev", "nicfw0", "src", "10.77.0.1"}).exit, 0);
    EXPECT_EQ(Helper({"neigh", "replace", "11.22.33.44", "lladdr", "02:00:00:12:34:56", "dev", "nicfw0", "nud",
                      "permanent"})
                  .exit,
              0);
    // ip's own listing confirms the changes: a link-scope route with the requested source, and a
    // permanent neighbour with the requested MAC.
    EXPECT_THAT(Ip({"-4", "route", "show", "11.22.33.44/32"}), HasSubstr("dev nicfw0 scope link src 10.77.0.1"));
    EXPECT_THAT(Ip({"-4", "neigh", "show", "11.22.33.44"}), HasSubstr("lladdr 02:00:00:12:34:56 PERMANENT"));

    // The neighbour is deleted before its route, the reverse of the order in which they were made.
    // Afterwards ip lists neither of them.
    EXPECT_EQ(Helper({"neigh", "del", "11.22.33.44", "dev", "nicfw0"}).exit, 0);
    EXPECT_EQ(Helper({"route", "del", "11.22.33.44/32", "dev", "nicfw0"}).exit, 0);
    EXPECT_EQ(Ip({"-4", "route", "show", "11.22.33.44/32"}), "");
    EXPECT_EQ(Ip({"-4", "neigh", "show", "11.22.33.44"}), "");

    // ip's own failure (nothing to delete) is 1, not the refusal's 2.
    const Outcome again = Helper({"neigh", "del", "11.22.33.44", "dev", "nicfw0"});
    EXPECT_EQ(again.exit, 1) << again.output;
}

} // namespace
} // namespace nicfw::test
