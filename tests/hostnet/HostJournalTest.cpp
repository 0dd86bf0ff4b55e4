// The journal of host changes: what a run adds goes, what it changes comes
// back, what it cannot put back it does not touch.
#include "HostNetFakes.h"
#include "hostjournal/HostJournal.h"
#include "hostnet/RunHidden.h"
#include "support/Lab.h"
#include "support/NetNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace nicfw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// What a run may touch: the main table's routes and the static neighbour entries.
std::vector<std::string> HostTables()
{
    std::string routes, neighbours;
    RunProgram({"/usr/sbin/ip", "-4", "route", "show", "table", "main"}, &routes);
    RunProgram({"/usr/sbin/ip", "-4", "neigh", "show", "nud", "permanent"}, &neighbours);
    std::vector<std::string> all = Lines(routes);
    for (const std::string& line : Lines(neighbours))
        all.push_back("neigh " + line);
    return all;
}

// A private namespace with a veth pair whose first end holds the host
// addresses 10.77.0.1 and 10.77.0.2; real ip commands, virtual time.
class RealJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ns_.Ok())
            GTEST_SKIP() << "needs root to make a private network namespace";
        for (const CommandLine& argv : std::vector<CommandLine>{
                 {"ip", "link", "add", "nicfw0", "type", "veth", "peer", "name", "nicfw1"},
                 {"ip", "addr", "add", "10.77.0.1/16", "dev", "nicfw0"},
                 {"ip", "addr", "add", "10.77.0.2/16", "dev", "nicfw0"},
                 {"ip", "link", "set", "nicfw0", "up"},
                 {"ip", "link", "set", "nicfw1", "up"},
             })
            ASSERT_EQ(Ip(argv), 0) << JoinCommandLine(argv);
    }

    int Ip(const CommandLine& argv) { return RunHidden(services_, real_, argv); }

    // The download's route set-up for the card 10.77.0.5, the removal of the
    // temporary entry that the restart search makes, and, after a set-up
    // that worked, the entry pinned again before the settings go there.
    int RunLikeADownload()
    {
        const CardEntry card = MakeEntry(kCardIp, kCardMac);
        std::int32_t pingDone = 1; // no ping: no card is there
        std::int32_t lastPingTime = static_cast<std::int32_t>(clock_.Seconds());
        const int prepared = PrepareCardRoute(net_, &card, kHost, pingDone, lastPingTime);
        DeleteTemporaryArpEntry(net_, kHost);
        if (prepared != 1)
            return prepared;
        return PinTemporaryAddress(net_, kHost, kCardMac);
    }

    ScopedNetNamespace ns_;
    Journal journal_;
    FakeClock clock_;
    FakePump pump_{clock_};
    Services services_{clock_, pump_};
    PosixProcessRunner real_;
    NetlinkTables tables_;
    HostChangeRunner changes_{real_, tables_};
    RecordingDialogHost dialogs_;
    RecordingRunner unused_{journal_};
    SystemInterfaceLookup interfaces_;
    ScriptedQueries queries_{journal_, clock_, unused_};
    HostNet net_{services_, dialogs_, changes_, interfaces_, queries_};
};

struct Before {
    const char* name;
    std::vector<CommandLine> setUp;
};

// Entries that exist before the run, each of a kind the run must leave as
// it found it.
const Before kBefore[] = {
    {"nothing", {}},
    {"a previous run's entries",
     {{"ip", "route", "replace", "10.77.0.5/32", "dev", "nicfw0", "src", "10.77.0.1"},
      {"ip", "route", "replace", "11.22.33.44/32", "dev", "nicfw0", "src", "10.77.0.1"},
      {"ip", "neigh", "replace", "10.77.0.5", "lladdr", "00:00:4c:01:02:03", "dev", "nicfw0", "nud", "permanent"},
      {"ip", "neigh", "replace", "11.22.33.44", "lladdr", "00:00:4c:01:02:03", "dev", "nicfw0", "nud",
       "permanent"}}},
    {"other values the run replaces",
     {{"ip", "route", "replace", "10.77.0.5/32", "dev", "nicfw0", "src", "10.77.0.2"},
      {"ip", "neigh", "replace", "10.77.0.5", "lladdr", "02:00:00:00:00:05", "dev", "nicfw0", "nud", "permanent"},
      {"ip", "neigh", "replace", "11.22.33.44", "lladdr", "02:00:00:00:00:44", "dev", "nicfw0", "nud",
       "permanent"}}},
    {"a learnt entry and a route of another metric",
     {{"ip", "neigh", "replace", "10.77.0.5", "lladdr", "02:00:00:00:00:05", "dev", "nicfw0", "nud", "stale"},
      {"ip", "route", "add", "11.22.33.44/32", "dev", "nicfw0", "metric", "100"}}},
};

TEST_F(RealJournal, EveryRunLeavesTheTablesAsItFoundThem)
{
    for (const Before& before : kBefore) {
        SCOPED_TRACE(before.name);
        for (const CommandLine& argv : before.setUp)
            ASSERT_EQ(Ip(argv), 0) << JoinCommandLine(argv);
        const std::vector<std::string> found = HostTables();

        EXPECT_EQ(RunLikeADownload(), 1);
        // The run's own entries were there during the run.
        const std::vector<std::string> during = HostTables();
        EXPECT_THAT(during, ::testing::Contains(::testing::HasSubstr("10.77.0.5 dev nicfw0 scope link src 10.77.0.1")));
        EXPECT_THAT(during, ::testing::Contains("neigh 10.77.0.5 dev nicfw0 lladdr 00:00:4c:01:02:03 PERMANENT"));
        EXPECT_THAT(during, ::testing::Contains("neigh 11.22.33.44 dev nicfw0 lladdr 00:00:4c:01:02:03 PERMANENT"));

        EXPECT_TRUE(changes_.Undo());
        EXPECT_EQ(HostTables(), found);
        // A second undo finds nothing more to do.
        EXPECT_TRUE(changes_.Undo());
        EXPECT_EQ(HostTables(), found);

        for (const CommandLine& argv : std::vector<CommandLine>{{"ip", "route", "flush", "dev", "nicfw0", "scope", "link"},
                                                                 {"ip", "neigh", "flush", "dev", "nicfw0", "nud", "all"}})
            Ip(argv);
        Ip({"ip", "route", "flush", "11.22.33.44/32"});
    }
}

TEST_F(RealJournal, ARouteThatCouldNotBePutBackIsNotTouched)
{
    // A gateway route to the temporary address: the run stops before it.
    ASSERT_EQ(Ip({"ip", "route", "add", "11.22.33.44/32", "via", "10.77.0.9", "dev", "nicfw0"}), 0);
    const std::vector<std::string> found = HostTables();
    EXPECT_EQ(RunLikeADownload(), 0);
    EXPECT_THAT(HostTables(), ::testing::Contains("11.22.33.44 via 10.77.0.9 dev nicfw0"));
    EXPECT_TRUE(changes_.Undo());
    EXPECT_EQ(HostTables(), found);
}

TEST_F(RealJournal, AfterTheFinalUndoNothingMoreIsChanged)
{
    const std::vector<std::string> found = HostTables();
    EXPECT_EQ(RunLikeADownload(), 1);
    PosixProcessRunner own;
    EXPECT_TRUE(changes_.UndoAndClose(own));
    EXPECT_EQ(HostTables(), found);
    EXPECT_EQ(RunLikeADownload(), 0);
    EXPECT_EQ(HostTables(), found);
}

// Tables as a test sets them; reads can be made to fail.
class FakeTables final : public KernelTables {
public:
    std::optional<HostRouteEntry> HostRoute(const Ipv4Bytes&) override
    {
        return readable ? std::optional(route) : std::nullopt;
    }
    std::optional<NeighbourEntry> Neighbour(const Ipv4Bytes&, const std::string&) override
    {
        return readable ? std::optional(neighbour) : std::nullopt;
    }
    bool readable = true;
    HostRouteEntry route;
    NeighbourEntry neighbour;
};

struct FakeJournal {
    Journal journal;
    RecordingRunner inner{journal};
    FakeTables tables;
    HostChangeRunner changes{inner, tables};
};

TEST(HostChangeRunner, OnlyTheChangeCommandsRunAndOthersPassThrough)
{
    FakeJournal f;
    const CommandLine commands[] = {
        {"ip", "route", "replace", "10.77.0.5/32", "dev", "br0", "src", "10.77.0.1"},
        {"ping", "-c", "1", "-W", "2", "10.77.0.5"},
        {"ip", "link", "del", "br0"},
        {"ip", "route", "replace", "0.0.0.0/0", "dev", "br0", "src", "10.77.0.1"},
    };
    for (const CommandLine& argv : commands)
        f.changes.Start(argv);
    EXPECT_THAT(f.inner.Lines(), ElementsAre("ip route replace 10.77.0.5/32 dev br0 src 10.77.0.1",
                                              "ping -c 1 -W 2 10.77.0.5"));
}

TEST(HostChangeRunner, AChangeThatCannotBeRecordedIsNotMade)
{
    FakeJournal f;
    f.tables.readable = false;
    EXPECT_EQ(f.changes.Start(ArpEntryCommand({10, 77, 0, 5}, {2, 0, 0, 0, 0, 5}, "br0")), nullptr);
    EXPECT_THAT(f.inner.Lines(), IsEmpty());
}

TEST(HostChangeRunner, TheHelperGetsTheWordsAfterIp)
{
    FakeJournal f;
    f.changes.UseHelper("/usr/libexec/nicfw/nicfw-netadmin");
    const std::unique_ptr<ChildProcess> child = f.changes.Start(ArpRemovalCommand({11, 22, 33, 44}, "br0"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Poll().state, ProcessStatus::Ended); // ran to its end inside Start
    f.tables.neighbour = {true, true, {2, 0, 0, 0, 0, 4}};
    EXPECT_TRUE(f.changes.Undo());
    EXPECT_THAT(f.inner.Lines(),
                ElementsAre("/usr/libexec/nicfw/nicfw-netadmin neigh del 11.22.33.44 dev br0",
                            "/usr/libexec/nicfw/nicfw-netadmin neigh del 11.22.33.44 dev br0"));
}

} // namespace
} // namespace nicfw::test
