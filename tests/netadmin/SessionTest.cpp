// nicfw-netadmin as built, in a private network namespace: what a member
// of the group may and may not ask a session for, how every end of a
// session leaves the host as found, recovery after a crash, and the lock.
#include "SessionSupport.h"

#include "support/Lab.h"
#include "support/MountNamespace.h"
#include "support/NetNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kCardMac[] = "02:00:00:12:34:56";
// No --source is given, so the session takes nicfw0's address: the routes it makes carry src
// 10.77.0.1.
const std::vector<std::string> kOnNicfw0 = {"session", "--interface", "nicfw0"};

// A private namespace set up as a LAN host, its run folder removed at the end.
#define NICFW_LAN_HOST(ns)                                                          \
    ScopedNetNamespace ns;                                                          \
    NICFW_REQUIRE_NETNS(ns);                                                        \
    ASSERT_EQ(SetUpLanHost(), "");                                                  \
    RunFolderCleanup cleanup_##ns

struct Refusal {
    const char* request;
    const char* rule;
};

const Refusal kMemberRefusals[] = {
    {"neigh 10.77.255.254 02:00:00:12:34:56", "10.77.255.254 is a gateway of the host (table main); a card is never one"},
    {"neigh 10.77.0.9 02:00:00:12:34:56",
     "10.77.0.9 lladdr 02:00:00:00:00:09 PERMANENT dev nicfw0 is not the session's; it is never replaced"},
    {"route 192.168.1.20", "192.168.1.20/32 via 10.77.255.254 dev nicfw0 is not the session's; it is never replaced"},
    {"route 8.8.8.8", "8.8.8.8 is outside the ranges a card may have"},
    {"route 10.77.0.1", "10.77.0.1 is an address of this host (dev nicfw0)"},
    {"neigh 10.77.255.255 02:00:00:12:34:56", "10.77.255.255 is the broadcast address of 10.77.0.0/16"},
    {"del-neigh 10.77.0.9", "is not the session's; only its own entries are deleted"},
    {"route 10.60.1.1", "10.60.1.1 is reached through 10.60.0.0/16 dev vpn0, not nicfw0"},
    {"route 100.64.0.5", "100.64.0.5 is outside the ranges a card may have"},
    {"route 127.0.0.1", "is a loopback address"},
    {"route 10.77.1.20/32", "not an IPv4 address"},
    {"neigh 10.77.1.20 02:00:00:12:34:56 permanent", "at most 3 words"},
    {"link 10.77.1.20", "unknown verb"},
};

TEST(NetadminSession, RefusesWhatAMemberMayNotAskForAndChangesNothing)
{
    NICFW_LAN_HOST(ns);
    InstalledHelper helper;
    ASSERT_TRUE(helper.Ok()) << "cannot install the helper with its capabilities";
    const Tables before = Tables::Now();

    SessionProcess session(helper.AsMember(kOnNicfw0));
    ASSERT_TRUE(session.Started());
    for (const Refusal& refusal : kMemberRefusals) {
        SCOPED_TRACE(refusal.request);
        const std::string answer = session.Ask(refusal.request);
        EXPECT_THAT(answer, StartsWith("refused "));
        EXPECT_THAT(answer, HasSubstr(refusal.rule));
        // Tables are compared after every refusal and not only at the end, so a change that is
        // undone later still fails the test.
        EXPECT_EQ(Tables::Now(), before);
    }
    EXPECT_EQ(session.Ask(std::string(200, 'x')), "refused a request line is at most 128 bytes");
    EXPECT_EQ(session.Ask("end"), "ok");
    EXPECT_EQ(session.Wait(), 0) << session.Errors();
    EXPECT_EQ(Tables::Now(), before);
    // The last session to end removes the namespace's run folder.
    EXPECT_FALSE(fs::exists(RunFolderPath())) << "the namespace's folder goes with its last session";
}

// The administrator's entries that already do what is asked are used as
// they are and stay; the session's own it may replace and delete.
TEST(NetadminSession, UsesTheAdministratorsFittingEntriesAndLeavesThemInPlace)
{
    NICFW_LAN_HOST(ns);
    InstalledHelper helper;
    ASSERT_TRUE(helper.Ok());
    const Tables before = Tables::Now();

    SessionProcess session(helper.AsMember(kOnNicfw0));
    // Both entries already exist exactly as asked, so the answer is ok and the tables stay
    // unchanged.
    EXPECT_EQ(session.Ask("route 10.77.3.3"), "ok");
    EXPECT_EQ(session.Ask("neigh 10.77.0.9 02:00:00:00:00:09"), "ok");
    EXPECT_EQ(Tables::Now(), before) << "used, not made again";

    // The session's own entry is made with kCardMac, replaced with another MAC and then deleted. A
    // second delete finds no entry and is refused.
    EXPECT_EQ(session.Ask(std::string("neigh 11.22.33.44 ") + kCardMac), "ok");
    EXPECT_EQ(session.Ask("neigh 11.22.33.44 02:00:00:00:00:77"), "ok");
    EXPECT_THAT(Tables::Now().neighbours, HasSubstr("11.22.33.44 dev nicfw0 lladdr 02:00:00:00:00:77 PERMANENT"));
    EXPECT_EQ(session.Ask("del-neigh 11.22.33.44"), "ok");
    EXPECT_EQ(session.Ask("del-neigh 11.22.33.44"), "refused 11.22.33.44 has no neighbour entry on nicfw0");
    EXPECT_EQ(Tables::Now(), before);

    EXPECT_EQ(session.Ask("end"), "ok");
    EXPECT_EQ(session.Wait(), 0);
    const Tables after = Tables::Now();
    EXPECT_EQ(after, before);
    EXPECT_THAT(after.routes, HasSubstr("10.77.3.3 dev nicfw0"));
    EXPECT_THAT(after.neighbours, HasSubstr("10.77.0.9 dev nicfw0 lladdr 02:00:00:00:00:09 PERMANENT"));
}

// An allow line of a file that root alone may change widens the ranges.
// The file is put in place over /etc in a mount namespace of its own.
TEST(NetadminSession, TheAdministratorsAllowLineAddsARange)
{
    NICFW_LAN_HOST(ns);
    InstalledHelper helper;
    ASSERT_TRUE(helper.Ok());
    TemporaryFolder scratch;
    const Tables before = Tables::Now();

    // The callback runs in its own mount namespace. An overlay with its upper layer on the tmpfs
    // puts netadmin.conf over /etc without writing to the real /etc.
    const std::string result = RunWithTmpfs(scratch.Path(), "size=1m", [&]() -> std::string {
        const std::string upper = scratch.Path() / "upper";
        const std::string work = scratch.Path() / "work";
        // chmod sets 0755 whatever the umask took from mkdir's mode.
        if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0 || chmod(upper.c_str(), 0755) != 0)
            return "setup: overlay folders";
        const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
        if (RunProgram({"/usr/bin/mount", "-t", "overlay", "overlay", "-o", options, "/etc"}) != 0)
            return "setup: overlay on /etc";
        fs::create_directories("/etc/nicfw");
        std::ofstream("/etc/nicfw/netadmin.conf") << "# the shared printers\nallow 100.64.0.0/10\n";
        chmod("/etc/nicfw/netadmin.conf", 0644);
        SessionProcess session(helper.AsMember(kOnNicfw0));
        // One statement each: the order of a + b's operands is not fixed.
        std::string answers = session.Ask("route 100.64.0.5") + "|";
        answers += session.Ask("route 100.128.0.5") + "|";
        answers += session.Ask("end") + "|";
        // The session lives only inside the lambda, so its answers and its exit status come back
        // as one string.
        return answers + std::to_string(session.Wait());
    });
    NICFW_SKIP_WITHOUT_MOUNT(result);
    EXPECT_THAT(result, MatchesRegex("ok\\|refused 100.128.0.5 is outside the ranges.*\\|ok\\|0"));
    EXPECT_EQ(Tables::Now(), before);
}

struct StartProblem {
    const char* name;
    std::vector<std::string> arguments;
    const char* reason;
};

// A session that cannot start still answers every request with the reason,
// so the program always has one to show.
TEST(NetadminSession, ASessionThatCannotStartRefusesEveryRequestWithTheReason)
{
    NICFW_LAN_HOST(ns);
    const StartProblem problems[] = {
        {"no such interface", {"session", "--interface", "nicfwnone0"}, "no interface nicfwnone0"},
        {"a label, not a name", {"session", "--interface", "nicfw0:1"}, "not one that ip takes"},
        {"no address", {"session", "--interface", "nicfw1"}, "nicfw1 has no IPv4 address"},
        {"a source it does not hold", {"session", "--interface", "nicfw0", "--source", "10.77.0.9"},
         "nicfw0 does not hold 10.77.0.9"},
        {"a source of another form", {"session", "--interface", "nicfw0", "--source", "10.77.0.01"},
         "the source is not an IPv4 address"},
    };
    const Tables before = Tables::Now();
    // Each problem starts as root, so each refusal comes from the arguments or the host and not
    // from missing rights. The same refusal must come back word for word for a second request, and
    // end still answers ok with exit 0.
    for (const StartProblem& problem : problems) {
        SCOPED_TRACE(problem.name);
        SessionProcess session(AsRoot(problem.arguments));
        const std::string answer = session.Ask("route 10.77.1.20");
        EXPECT_THAT(answer, StartsWith("refused "));
        EXPECT_THAT(answer, HasSubstr(problem.reason));
        EXPECT_EQ(session.Ask(std::string("neigh 10.77.1.20 ") + kCardMac), answer) << "the same reason each time";
        EXPECT_EQ(session.Ask("end"), "ok");
        EXPECT_EQ(session.Wait(), 0);
        EXPECT_EQ(Tables::Now(), before);
    }

    // Without the session's rights (the capability of an older install).
    InstalledHelper older("cap_net_admin+ep");
    // This copy holds only cap_net_admin as an effective capability. With it, check exits 1, and a
    // session starts but refuses every change.
    ASSERT_TRUE(older.Ok());
    std::string out;
    EXPECT_EQ(RunProgram(older.AsMember({"check"}), &out), 1);
    SessionProcess session(older.AsMember(kOnNicfw0));
    EXPECT_THAT(session.Ask("route 10.77.1.20"), HasSubstr("refused no right to change routes"));
    EXPECT_EQ(session.Ask("end"), "ok");
    EXPECT_EQ(Tables::Now(), before);
}

// The journal folder must be root's alone: anything else is refused with
// the fix, and nothing is made. /run is a tmpfs of the test's own here.
TEST(NetadminSession, RefusesToStartOnAJournalFolderThatIsNotRootsAlone)
{
    NICFW_LAN_HOST(ns);
    // /run/nicfw is first a 0755 folder and then a symbolic link to /tmp. Each must get the same
    // refusal, naming the commands that fix it, while end still answers ok.
    const std::string result = RunWithTmpfs("/run", "size=1m", [] {
        std::string answers;
        for (const char* setup : {"mode", "link"}) {
            fs::remove_all("/run/nicfw");
            if (std::string(setup) == "mode")
                mkdir("/run/nicfw", 0755);
            else
                fs::create_directory_symlink("/tmp", "/run/nicfw");
            SessionProcess session(AsRoot(kOnNicfw0));
            answers += session.Ask("route 10.77.1.20") + "|";
            answers += session.Ask("end") + "|";
        }
        return answers;
    });
    NICFW_SKIP_WITHOUT_MOUNT(result);
    const std::string refusal = "refused /run/nicfw must be a folder of root's with mode 0700 (remove it, or: "
                                "chown root:root /run/nicfw; chmod 0700 /run/nicfw)";
    EXPECT_EQ(result, refusal + "|ok|" + refusal + "|ok|");
}

// ip's own failure is a refusal with its first line; the session goes on.
TEST(NetadminSession, AnIpFailureIsARefusalWithItsFirstLine)
{
    NICFW_LAN_HOST(ns);
    // A second address on nicfw0 gives the session a --source that it holds at start. Deleting
    // that address later makes ip's next route replace fail.
    ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.2/16", "dev", "nicfw0"}));
    const Tables before = Tables::Now();
    SessionProcess session(AsRoot({"session", "--interface", "nicfw0", "--source", "10.77.0.2"}));
    ASSERT_EQ(session.Ask("route 10.77.1.20"), "ok");
    EXPECT_THAT(Tables::Now().routes, HasSubstr("10.77.1.20 dev nicfw0 scope link src 10.77.0.2"));
    ASSERT_TRUE(RunIp({"addr", "del", "10.77.0.2/16", "dev", "nicfw0"}));
    // The refusal carries the ip command, its exit status and the first line ip printed. The next
    // request still gets an answer, so the session goes on.
    EXPECT_THAT(session.Ask("route 10.77.1.21"),
                MatchesRegex("refused ip route replace 10.77.1.21/32 dev nicfw0 src 10.77.0.2: exit [0-9]+: .+"));
    EXPECT_EQ(session.Ask("route 8.8.8.8").substr(0, 8), "refused ");
    EXPECT_EQ(session.Ask("end"), "ok");
    EXPECT_EQ(session.Wait(), 0);
    // The address is put back because before was taken while nicfw0 held it.
    ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.2/16", "dev", "nicfw0"}));
    EXPECT_EQ(Tables::Now(), before);
}

// How a session ends: with end, by closing its input, by SIGTERM, or by SIGKILL followed by either
// recover or a new session.
enum class Ending { End, EndOfInput, Sigterm, SigkillThenRecover, SigkillThenNextSession };

struct Lifecycle {
    const char* name;
    Ending ending;
    bool member;
};

// Prints only the name, so failure output names the case instead of showing the struct's bytes.
void PrintTo(const Lifecycle& lifecycle, std::ostream* out)
{
    *out << lifecycle.name;
}

class NetadminLifecycle : public ::testing::TestWithParam<Lifecycle> {};

// However a session ends, the namespace's tables are as they were before it.
TEST_P(NetadminLifecycle, LeavesTheTablesAsFound)
{
    NICFW_LAN_HOST(ns);
    InstalledHelper helper;
    ASSERT_TRUE(helper.Ok());
    // member selects the installed helper run through setpriv; otherwise the built helper runs as
    // root. recover is run the same way, so recovery is done by the same kind of user that made
    // the entries.
    const auto command = [&](const std::vector<std::string>& arguments) {
        return GetParam().member ? helper.AsMember(arguments) : AsRoot(arguments);
    };
    const Tables before = Tables::Now();

    SessionProcess session(command(kOnNicfw0));
    for (const std::string request : {"route 10.77.1.20", "neigh 10.77.1.20 02:00:00:12:34:56", "route 11.22.33.44",
                                      "neigh 11.22.33.44 02:00:00:12:34:56"})
        ASSERT_EQ(session.Ask(request), "ok") << request;
    const Tables during = Tables::Now();
    EXPECT_NE(during, before);
    EXPECT_THAT(during.routes, HasSubstr("10.77.1.20 dev nicfw0 scope link src 10.77.0.1"));

    switch (GetParam().ending) {
    case Ending::End:
        EXPECT_EQ(session.Ask("end"), "ok");
        EXPECT_EQ(session.Wait(), 0);
        break;
    case Ending::EndOfInput:
        // Closing standard input ends the session just as end does, with exit 0.
        session.CloseInput();
        EXPECT_EQ(session.Wait(), 0);
        break;
    case Ending::Sigterm:
        // SIGTERM still lets the session undo its entries, and Wait reports 128 + 15.
        session.Signal(SIGTERM);
        EXPECT_EQ(session.Wait(), 128 + SIGTERM);
        break;
    case Ending::SigkillThenRecover: {
        // SIGKILL leaves the entries in place. recover undoes them from the dead session's journal
        // and names its pid, and a second recover prints nothing.
        session.Signal(SIGKILL);
        EXPECT_EQ(session.Wait(), 128 + SIGKILL);
        EXPECT_EQ(Tables::Now(), during) << "a killed session undoes nothing itself";
        std::string out;
        EXPECT_EQ(RunProgram(command({"recover"}), &out), 0) << out;
        EXPECT_THAT(out, HasSubstr("undone route 10.77.1.20/32 dev nicfw0 of session " + std::to_string(session.Pid())));
        EXPECT_THAT(out, HasSubstr("undone neigh 11.22.33.44 dev nicfw0"));
        std::string again;
        EXPECT_EQ(RunProgram(command({"recover"}), &again), 0);
        EXPECT_EQ(again, "") << "nothing is left to recover";
        break;
    }
    case Ending::SigkillThenNextSession: {
        // The next session's first request undoes the dead session's entries before it makes its
        // own, and reports them on standard error.
        session.Signal(SIGKILL);
        EXPECT_EQ(session.Wait(), 128 + SIGKILL);
        SessionProcess next(command(kOnNicfw0));
        EXPECT_EQ(next.Ask("route 10.77.1.21"), "ok");
        EXPECT_THAT(next.Errors(), HasSubstr("undone neigh 10.77.1.20 dev nicfw0 of session"));
        EXPECT_THAT(Tables::Now().routes, Not(HasSubstr("10.77.1.20 ")));
        EXPECT_EQ(next.Ask("end"), "ok");
        EXPECT_EQ(next.Wait(), 0);
        break;
    }
    }
    // Whatever the ending, the tables match before and the run folder is gone.
    EXPECT_EQ(Tables::Now(), before);
    EXPECT_FALSE(fs::exists(RunFolderPath()));
}

// The names become the test names. End and SigkillThenRecover run both as root and as member; the
// other endings run as member only.
INSTANTIATE_TEST_SUITE_P(
    Endings, NetadminLifecycle,
    ::testing::Values(Lifecycle{"EndAsRoot", Ending::End, false}, Lifecycle{"EndAsMember", Ending::End, true},
                      Lifecycle{"EndOfInputAsMember", Ending::EndOfInput, true},
                      Lifecycle{"SigtermAsMember", Ending::Sigterm, true},
                      Lifecycle{"SigkillThenRecoverAsRoot", Ending::SigkillThenRecover, false},
                      Lifecycle{"SigkillThenRecoverAsMember", Ending::SigkillThenRecover, true},
                      Lifecycle{"SigkillThenNextSessionAsMember", Ending::SigkillThenNextSession, true}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
    // The crafted journals get mode 0600 whatever the umask left them with.
    chmod(path.c_str(), 0600);
}

// Reads the whole file; a path that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Journals that are not whole, not root's, not regular files or that name
// an interface whose index has another name now are never followed: each is
// left alone with a line, and so are the entries it names.
TEST(NetadminRecovery, LeavesAloneJournalsItCannotTrust)
{
    NICFW_LAN_HOST(ns);
    const Tables before = Tables::Now();
    SessionProcess session(AsRoot(kOnNicfw0));
    ASSERT_EQ(session.Ask("route 10.77.1.20"), "ok");
    ASSERT_EQ(session.Ask(std::string("neigh 10.77.1.20 ") + kCardMac), "ok");
    const Tables during = Tables::Now();
    session.Signal(SIGKILL);
    session.Wait();

    // The dead session's journal: its first line is the version header, and its second line starts
    // the session line.
    const fs::path folder = RunFolderPath();
    const fs::path real = folder / ("session-" + std::to_string(session.Pid()) + ".journal");
    const std::string text = ReadFile(real);
    ASSERT_THAT(text, StartsWith("nicfw-netadmin-journal 1\nsession root 0 "));
    TemporaryFolder outside;
    // The real journal moves outside the folder, so only the crafted journals below are found
    // there.
    fs::rename(real, outside.Path() / "kept.journal");
    std::string renamed = text;
    // session-1 names nicfw1 where that index belongs to nicfw0. session-2 is a symbolic link to
    // the real journal. session-3 stops 11 characters into the session line, at "session roo".
    // session-4 claims version 2. session-5 is whole but owned by kMemberUid.
    renamed.replace(renamed.find(" nicfw0 "), 8, " nicfw1 ");
    WriteFile(folder / "session-1.journal", renamed);
    fs::create_symlink(outside.Path() / "kept.journal", folder / "session-2.journal");
    WriteFile(folder / "session-3.journal", text.substr(0, text.find('\n') + 12));
    WriteFile(folder / "session-4.journal", "nicfw-netadmin-journal 2\n" + text.substr(text.find('\n') + 1));
    WriteFile(folder / "session-5.journal", text);
    ASSERT_EQ(chown((folder / "session-5.journal").c_str(), kMemberUid, 0), 0);

    std::string out;
    EXPECT_EQ(RunProgram(AsRoot({"recover"}), &out), 0) << out;
    const std::string path = folder.string() + "/session-";
    EXPECT_THAT(out, HasSubstr("left alone " + path + "1.journal: it names nicfw1 (index "));
    EXPECT_THAT(out, HasSubstr("that index is nicfw0 now"));
    EXPECT_THAT(out, HasSubstr("left alone " + path + "2.journal: a symbolic link, never followed"));
    EXPECT_THAT(out, HasSubstr("left alone " + path + "3.journal: cut short before its session line"));
    EXPECT_THAT(out, HasSubstr("left alone " + path + "4.journal: not a journal of this version"));
    EXPECT_THAT(out, HasSubstr("left alone " + path + "5.journal: not root's"));
    // Exactly one line per journal left alone, and no entry is undone.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
    EXPECT_EQ(Tables::Now(), during) << "nothing that these journals name is touched";

    // The same journal, whole and in place, is undone.
    fs::remove(folder / "session-5.journal");
    // The same text, written again by root under a new name, is followed: both entries go and the
    // file is removed, while session-1 stays where it is.
    WriteFile(folder / "session-6.journal", text);
    EXPECT_EQ(RunProgram(AsRoot({"recover"}), &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("undone neigh 10.77.1.20 dev nicfw0"));
    EXPECT_THAT(out, HasSubstr("undone route 10.77.1.20/32 dev nicfw0"));
    EXPECT_EQ(Tables::Now(), before);
    EXPECT_FALSE(fs::exists(folder / "session-6.journal"));
    EXPECT_TRUE(fs::exists(folder / "session-1.journal"));
}

// One session changes the namespace's tables at a time; the next one's
// first request waits, naming the holder, and goes on when it ends.
TEST(NetadminLock, ASecondSessionWaitsForTheFirstAndNamesIt)
{
    NICFW_LAN_HOST(ns);
    const Tables before = Tables::Now();
    SessionProcess first(AsRoot(kOnNicfw0));
    ASSERT_EQ(first.Ask("route 11.22.33.44"), "ok");
    ASSERT_EQ(first.Ask("route 10.77.1.20"), "ok");
    ASSERT_EQ(first.Ask(std::string("neigh 10.77.1.20 ") + kCardMac), "ok");

    // The second session's request waits. Its wait line names root, this test's own pid rather
    // than the session's, the address and MAC the first session set, and a UTC time.
    SessionProcess second(AsRoot(kOnNicfw0));
    second.Send("route 10.77.1.21");
    const std::string holder = "root " + std::to_string(getpid()) + " 10.77.1.20 " + kCardMac;
    EXPECT_THAT(second.ReadLine(),
                MatchesRegex("wait " + holder + " [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));

    // A third that is ended while it waits makes nothing.
    SessionProcess third(AsRoot(kOnNicfw0));
    // A waiting session that receives end refuses its pending request first and then answers ok to
    // the end.
    third.Send("route 10.77.1.22");
    EXPECT_THAT(third.ReadLine(), StartsWith("wait " + holder));
    third.Send("end");
    EXPECT_EQ(third.ReadLine(), "refused the session ended before the host lock was free");
    EXPECT_EQ(third.ReadLine(), "ok");
    EXPECT_EQ(third.Wait(), 0);

    // Once the first session ends, its entries are undone and the second's request goes through.
    // ReadLine is used because that request was already sent.
    EXPECT_EQ(first.Ask("end"), "ok");
    EXPECT_EQ(second.ReadLine(), "ok");
    EXPECT_THAT(Tables::Now().routes, HasSubstr("10.77.1.21 dev nicfw0"));
    EXPECT_THAT(Tables::Now().routes, Not(HasSubstr("10.77.1.20 ")));
    EXPECT_EQ(second.Ask("end"), "ok");
    EXPECT_EQ(Tables::Now(), before);
}

// recover says so and leaves everything to a live session that holds the lock.
TEST(NetadminRecovery, LeavesItToALiveSessionHoldingTheLock)
{
    NICFW_LAN_HOST(ns);
    SessionProcess session(AsRoot(kOnNicfw0));
    ASSERT_EQ(session.Ask("route 10.77.1.20"), "ok");
    std::string out;
    // While a live session holds the host lock, recover prints one line naming it and undoes
    // nothing, so the session's route stays.
    EXPECT_EQ(RunProgram(AsRoot({"recover"}), &out), 0);
    EXPECT_THAT(out, MatchesRegex("a live session of root \\(program [0-9]+, since .*\\) holds the host lock; it "
                                  "recovers dead journals itself\n"));
    EXPECT_THAT(Tables::Now().routes, HasSubstr("10.77.1.20 dev nicfw0"));
    EXPECT_EQ(session.Ask("end"), "ok");
}

struct Misuse {
    const char* name;
    std::vector<std::string> arguments;
};

// The old one-shot changes and anything else that is no command: exit 2,
// one line, nothing run.
const Misuse kMisuses[] = {
    {"no arguments", {}},
    {"unknown command", {"link", "del", "lo"}},
    {"check with more", {"check", "now"}},
    {"one-shot route", {"route", "replace", "10.77.1.20/32", "dev", "nicfw0", "src", "10.77.0.1"}},
    {"one-shot route delete", {"route", "del", "10.77.3.3/32", "dev", "nicfw0"}},
    {"one-shot neigh", {"neigh", "replace", "10.77.1.20", "lladdr", "02:00:00:12:34:56", "dev", "nicfw0", "nud",
                        "permanent"}},
    {"one-shot neigh delete", {"neigh", "del", "10.77.0.9", "dev", "nicfw0"}},
    {"session without interface", {"session"}},
    {"session with an unknown option", {"session", "--interface", "nicfw0", "--table", "5"}},
};

TEST(NetadminCommand, RefusesAnythingButItsThreeCommandsWithExitTwoAndOneLine)
{
    NICFW_LAN_HOST(ns);
    const Tables before = Tables::Now();
    for (const Misuse& misuse : kMisuses) {
        SCOPED_TRACE(misuse.name);
        // The shell merges standard error into the captured output and then execs the helper with
        // $0 as its path, so the line count covers everything the helper printed.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kBuiltHelper};
        argv.insert(argv.end(), misuse.arguments.begin(), misuse.arguments.end());
        std::string out;
        EXPECT_EQ(RunProgram(argv, &out), 2) << out;
        // Every misuse exits 2 with a single line that starts with the program's name, and the
        // tables stay unchanged.
        EXPECT_THAT(out, StartsWith("nicfw-netadmin: "));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    EXPECT_EQ(Tables::Now(), before);
    // check succeeds both as root and as member with the default capabilities, unlike the exit 1
    // of the older install.
    EXPECT_EQ(RunProgram(AsRoot({"check"})), 0);
    InstalledHelper helper;
    ASSERT_TRUE(helper.Ok());
    EXPECT_EQ(RunProgram(helper.AsMember({"check"})), 0);
}

} // namespace
} // namespace nicfw::test
