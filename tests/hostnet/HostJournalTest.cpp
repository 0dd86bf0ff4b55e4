// The runner of a run's host changes: each one a request to one session of
// the route helper, whose answers, waits and end the run sees; with the
// real helper, the tables after a run equal those before it.
#include "HostNetFakes.h"
#include "hostjournal/HostJournal.h"
#include "hostnet/RunHidden.h"
#include "support/Lab.h"
#include "support/NetNamespace.h"
#include "transfer/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace nicfw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kBuiltHelper = std::string(NICFW_BINARY_DIR) + "/src/netadmin/nicfw-netadmin";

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
        changes_.UseHelper(kBuiltHelper);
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
    HostChangeRunner changes_{real_};
    RecordingDialogHost dialogs_;
    RecordingRunner unused_{journal_};
    SystemInterfaceLookup interfaces_;
    ScriptedQueries queries_{journal_, clock_, unused_};
    HostNet net_{services_, dialogs_, changes_, interfaces_, queries_};
};

struct Before {
    const char* name;
    std::vector<CommandLine> setUp;
    int result;           // of the run's route set-up
    const char* refusal;  // part of the helper's reason, "" when none
};

// Entries that exist before the run. What already does what the run asks
// is used as it is and left; a learnt entry is the kernel's to learn again;
// a static entry with another MAC is never replaced.
const Before kBefore[] = {
    {"nothing", {}, 1, ""},
    {"an administrator's entries for the card",
     {{"ip", "route", "replace", "10.77.0.5/32", "dev", "nicfw0", "src", "10.77.0.1"},
      {"ip", "neigh", "replace", "10.77.0.5", "lladdr", "00:00:4c:01:02:03", "dev", "nicfw0", "nud", "permanent"}},
     1, ""},
    {"a learnt entry and a route of another metric",
     {{"ip", "neigh", "replace", "10.77.0.5", "lladdr", "02:00:00:00:00:05", "dev", "nicfw0", "nud", "stale"},
      {"ip", "route", "add", "11.22.33.44/32", "dev", "nicfw0", "metric", "100"}},
     1, ""},
    {"a static entry with another MAC",
     {{"ip", "neigh", "replace", "10.77.0.5", "lladdr", "02:00:00:00:00:05", "dev", "nicfw0", "nud", "permanent"}},
     0, "10.77.0.5"},
};

TEST_F(RealJournal, EveryRunLeavesTheTablesAsItFoundThem)
{
    for (const Before& before : kBefore) {
        SCOPED_TRACE(before.name);
        for (const CommandLine& argv : before.setUp)
            ASSERT_EQ(Ip(argv), 0) << JoinCommandLine(argv);
        const std::vector<std::string> found = HostTables();

        EXPECT_EQ(RunLikeADownload(), before.result);
        if (before.result == 1) {
            // The run's own entries were there during the run.
            const std::vector<std::string> during = HostTables();
            EXPECT_THAT(during, ::testing::Contains(HasSubstr("10.77.0.5 dev nicfw0")));
            EXPECT_THAT(during, ::testing::Contains("neigh 10.77.0.5 dev nicfw0 lladdr 00:00:4c:01:02:03 PERMANENT"));
            EXPECT_THAT(during,
                        ::testing::Contains("neigh 11.22.33.44 dev nicfw0 lladdr 00:00:4c:01:02:03 PERMANENT"));
            EXPECT_EQ(changes_.Refusal(), "");
        } else {
            EXPECT_THAT(changes_.Refusal(), HasSubstr(before.refusal));
        }

        EXPECT_TRUE(changes_.Undo());
        EXPECT_EQ(HostTables(), found);
        EXPECT_EQ(changes_.Refusal(), "") << "the next run starts without it";
        // A second undo finds nothing more to do.
        EXPECT_TRUE(changes_.Undo());
        EXPECT_EQ(HostTables(), found);

        for (const CommandLine& argv : std::vector<CommandLine>{{"ip", "route", "flush", "dev", "nicfw0", "scope", "link"},
                                                                 {"ip", "neigh", "flush", "dev", "nicfw0", "nud", "all"}})
            Ip(argv);
        Ip({"ip", "route", "flush", "11.22.33.44/32"});
    }
}

TEST_F(RealJournal, ARouteThroughAGatewayIsNeverReplaced)
{
    ASSERT_EQ(Ip({"ip", "route", "add", "11.22.33.44/32", "via", "10.77.0.9", "dev", "nicfw0"}), 0);
    const std::vector<std::string> found = HostTables();
    EXPECT_EQ(RunLikeADownload(), 0);
    EXPECT_THAT(changes_.Refusal(), HasSubstr("11.22.33.44"));
    EXPECT_THAT(HostTables(), ::testing::Contains("11.22.33.44 via 10.77.0.9 dev nicfw0"));
    EXPECT_TRUE(changes_.Undo());
    EXPECT_EQ(HostTables(), found);
}

TEST_F(RealJournal, AfterTheFinalUndoNothingMoreIsChanged)
{
    const std::vector<std::string> found = HostTables();
    EXPECT_EQ(RunLikeADownload(), 1);
    EXPECT_TRUE(changes_.UndoAndClose());
    EXPECT_EQ(HostTables(), found);
    EXPECT_EQ(RunLikeADownload(), 0);
    EXPECT_EQ(HostTables(), found);
}

// A stand-in for the route helper: a shell script that logs its arguments
// and each request line, and answers each from its table (a request not in
// it is refused). An answer "exit N" ends it unanswered; "a|b" answers two
// lines; "hold LINE" prints its wait line and then takes the
// next request line (the end) and ends unanswered.
class FakeHelper {
public:
    explicit FakeHelper(const std::map<std::string, std::string>& answers)
    {
        std::ostringstream script;
        script << "#!/bin/sh\n"
               << "echo \"$*\" > " << (dir_.Path() / "args").string() << "\n"
               << "while IFS= read -r line; do\n"
               << "  echo \"$line\" >> " << (dir_.Path() / "requests").string() << "\n"
               << "  case \"$line\" in\n"
               << "    end) echo ok; exit 0 ;;\n";
        for (const auto& [request, answer] : answers)
            script << "    '" << request << "') " << Shell(answer) << " ;;\n";
        script << "    *) echo 'refused not in the table' ;;\n"
               << "  esac\n"
               << "done\n";
        std::ofstream(Path()) << script.str();
        chmod(Path().c_str(), 0755);
    }
    std::string Path() const { return (dir_.Path() / "helper").string(); }
    std::string Arguments() const { return Read("args"); }
    std::vector<std::string> Requests() const { return Lines(Read("requests")); }

private:
    static std::string Shell(const std::string& answer)
    {
        if (answer.starts_with("exit "))
            return answer;
        if (answer.starts_with("hold "))
            return "echo '" + answer.substr(5) + "'; read -r next; echo \"$next\" >> "
                + std::string("\"$(dirname \"$0\")/requests\"") + "; exit 0";
        std::string lines;
        std::istringstream in(answer);
        for (std::string line; std::getline(in, line, '|');)
            lines += (lines.empty() ? "" : "; ") + std::string("echo '") + line + "'";
        return lines;
    }
    std::string Read(const char* name) const
    {
        std::ifstream in(dir_.Path() / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ScratchDirectory dir_;
};

// A dialog host that records the waits it is shown and gives up on cue.
class WaitWatcher final : public RecordingDialogHost {
public:
    void ReportHostWait(const HostWait* wait) override
    {
        waits.push_back(wait == nullptr ? "over"
                                        : wait->user + " " + wait->pid + " " + wait->address + " " + wait->mac + " "
                                              + wait->since);
    }
    bool HostWaitCancelled() override { return cancel; }
    std::vector<std::string> waits;
    bool cancel = false;
};

// Polls until the child ends (the fake answers within milliseconds).
ProcessStatus AwaitEnd(ChildProcess& child)
{
    for (int i = 0; i < 500; ++i) {
        const ProcessStatus status = child.Poll();
        if (status.state != ProcessStatus::Running)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child.Poll();
}

using Answers = std::map<std::string, std::string>;

struct FakeSession {
    explicit FakeSession(const Answers& answers) : helper(answers)
    {
        changes.UseHelper(helper.Path());
        changes.ReportWaitsTo(&dialogs);
    }
    // Runs `argv` through the runner to its end: the exit code, or -1.
    int Run(const CommandLine& argv, std::string* error = nullptr)
    {
        const std::unique_ptr<ChildProcess> child = changes.Start(argv);
        if (!child)
            return -1;
        const ProcessStatus status = AwaitEnd(*child);
        if (error != nullptr)
            *error = child->ErrorOutput();
        return status.state == ProcessStatus::Ended ? status.exitCode : -1;
    }
    FakeHelper helper;
    Journal journal;
    RecordingRunner inner{journal};
    WaitWatcher dialogs;
    HostChangeRunner changes{inner};
};

const CommandLine kCardRoute = HostRouteCommand({10, 77, 0, 5}, {10, 77, 0, 1}, "br0");
const CommandLine kCardEntry = ArpEntryCommand({10, 77, 0, 5}, {0, 0, 0x4c, 1, 2, 3}, "br0");
const CommandLine kTemporaryRemoval = ArpRemovalCommand({11, 22, 33, 44}, "br0");

TEST(HostChangeRunner, EachChangeIsOneRequestOfOneSessionAndOtherProgramsPassThrough)
{
    FakeSession f(Answers{{"route 10.77.0.5", "ok"}, {"neigh 10.77.0.5 00:00:4c:01:02:03", "ok"}, {"del-neigh 11.22.33.44", "ok"}});
    EXPECT_EQ(f.Run(kCardRoute), 0);
    EXPECT_EQ(f.Run(PingCommand({10, 77, 0, 5})), 0);
    EXPECT_EQ(f.Run(kCardEntry), 0);
    EXPECT_EQ(f.Run(kTemporaryRemoval), 0);
    // Neither another ip command nor a route removal is anything the helper makes.
    EXPECT_EQ(f.changes.Start({"ip", "link", "del", "br0"}), nullptr);
    EXPECT_EQ(f.changes.Start(HostRouteRemovalCommand({10, 77, 0, 5}, "br0")), nullptr);
    EXPECT_TRUE(f.changes.Undo());

    EXPECT_EQ(f.helper.Arguments(), "session --interface br0 --source 10.77.0.1\n");
    EXPECT_THAT(f.helper.Requests(), ElementsAre("route 10.77.0.5", "neigh 10.77.0.5 00:00:4c:01:02:03",
                                                 "del-neigh 11.22.33.44", "end"));
    EXPECT_THAT(f.inner.Lines(), ElementsAre("ping -c 1 -W 2 10.77.0.5"));
    EXPECT_THAT(f.dialogs.waits, IsEmpty());
}

TEST(HostChangeRunner, ARefusalEndsItsChangeWithTheReasonAndTheSessionGoesOn)
{
    FakeSession f(Answers{{"route 10.77.0.5", "refused 10.77.0.5/32 via 10.77.0.9 dev br0 was not made by this session"},
                   {"neigh 10.77.0.5 00:00:4c:01:02:03", "ok"}});
    std::string error;
    EXPECT_EQ(f.Run(kCardRoute, &error), 1);
    EXPECT_EQ(error, "10.77.0.5/32 via 10.77.0.9 dev br0 was not made by this session");
    EXPECT_EQ(f.changes.Refusal(), error);
    EXPECT_EQ(f.Run(kCardEntry), 0);
    EXPECT_TRUE(f.changes.Undo());
    EXPECT_EQ(f.changes.Refusal(), "");
    // A new run, a new session.
    EXPECT_EQ(f.Run(kCardEntry), 0);
    EXPECT_TRUE(f.changes.Undo());
    EXPECT_THAT(f.helper.Requests(), ElementsAre("route 10.77.0.5", "neigh 10.77.0.5 00:00:4c:01:02:03", "end",
                                                 "neigh 10.77.0.5 00:00:4c:01:02:03", "end"));
}

TEST(HostChangeRunner, TheWaitForAnotherRunIsShownUntilTheAnswer)
{
    FakeSession f(Answers{{"route 10.77.0.5", "wait alice 4242 10.77.1.20 02:00:00:fa:00:01 2026-12-13T10:00:00Z|"
                                       "wait bob 4343 - - 2026-12-13T10:01:00Z|ok"}});
    EXPECT_EQ(f.Run(kCardRoute), 0);
    EXPECT_THAT(f.dialogs.waits, ElementsAre("alice 4242 10.77.1.20 02:00:00:fa:00:01 2026-12-13T10:00:00Z",
                                             "bob 4343 - - 2026-12-13T10:01:00Z", "over"));
    EXPECT_TRUE(f.changes.Undo());
}

TEST(HostChangeRunner, GivingUpTheWaitEndsTheSessionWithNothingMade)
{
    FakeSession f(Answers{{"route 10.77.0.5", "hold wait alice 4242 10.77.1.20 02:00:00:fa:00:01 2026-12-13T10:00:00Z"}});
    const std::unique_ptr<ChildProcess> child = f.changes.Start(kCardRoute);
    ASSERT_NE(child, nullptr);
    for (int i = 0; i < 500 && f.dialogs.waits.empty(); ++i) {
        EXPECT_EQ(child->Poll().state, ProcessStatus::Running);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_THAT(f.dialogs.waits, ElementsAre(HasSubstr("alice 4242")));
    f.dialogs.cancel = true;
    const ProcessStatus status = AwaitEnd(*child);
    EXPECT_EQ(status.state, ProcessStatus::Ended);
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_THAT(child->ErrorOutput(), HasSubstr("given up"));
    EXPECT_THAT(f.changes.Refusal(), HasSubstr("given up"));
    EXPECT_THAT(f.dialogs.waits.back(), "over");
    EXPECT_THAT(f.helper.Requests(), ElementsAre("route 10.77.0.5", "end"));
}

TEST(HostChangeRunner, AHelperThatDiesRefusesWhatItDidNotAnswer)
{
    FakeSession f(Answers{{"route 10.77.0.5", "exit 3"}});
    std::string error;
    EXPECT_EQ(f.Run(kCardRoute, &error), 1);
    EXPECT_THAT(error, HasSubstr("ended before it answered"));
    EXPECT_EQ(f.Run(kCardEntry), 1) << "nothing more goes to a helper that is gone";
    EXPECT_FALSE(f.changes.Undo());
}

TEST(HostChangeRunner, WithoutAHelperEveryChangeIsRefused)
{
    Journal journal;
    RecordingRunner inner{journal};
    HostChangeRunner changes{inner};
    const std::unique_ptr<ChildProcess> child = changes.Start(kCardRoute);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Poll().exitCode, 1);
    EXPECT_THAT(changes.Refusal(), HasSubstr("no route helper"));
    EXPECT_THAT(inner.Lines(), IsEmpty());
}

TEST(HostChangeRunner, AfterUndoAndCloseFromAnotherThreadNothingMoreIsAsked)
{
    FakeSession f(Answers{{"route 10.77.0.5", "ok"}});
    EXPECT_EQ(f.Run(kCardRoute), 0);
    bool closed = false;
    std::thread([&] { closed = f.changes.UndoAndClose(); }).join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(f.changes.Start(kCardEntry), nullptr);
    EXPECT_THAT(f.helper.Requests(), ElementsAre("route 10.77.0.5", "end"));
}

} // namespace
} // namespace nicfw::test
