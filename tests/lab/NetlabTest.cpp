// scripts/netlab itself: it leaves nothing behind, whatever way a run ends,
// and refuses clearly what it cannot do.
#include "support/Lab.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

// environ passes this process's environment to the programs started by posix_spawn.
extern char** environ;

namespace nicfw::test {
namespace {

using namespace std::chrono_literals;

// GTEST_SKIP returns from the test body; do-while(0) makes the macro one statement, so it is safe
// after an if.
#define NICFW_REQUIRE_ROOT()                                                    \
    do {                                                                        \
        if (geteuid() != 0)                                                     \
            GTEST_SKIP() << "the virtual LAN needs root";                       \
    } while (0)

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Namespaces that appeared since `before`.
std::vector<std::string> NewNamespaces(const std::vector<std::string>& before)
{
    std::vector<std::string> added;
    // Only names missing from the `before` snapshot count; names that have gone since then are
    // ignored.
    for (const auto& name : NetworkNamespaces()) {
        if (!Contains(before, name))
            added.push_back(name);
    }
    return added;
}

// Prefixes of the labs that are up now: netlab writes a lab's prefix into its
// state directory before it makes the namespaces and removes the directory
// after them.
std::vector<std::string> LiveLabPrefixes()
{
    std::vector<std::string> prefixes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        // Only /tmp entries named "nicfw-lab.*" are read; an entry without a readable prefix file
        // is skipped, and if /tmp cannot be read the error code leaves the list empty.
        if (entry.path().filename().string().rfind("nicfw-lab.", 0) != 0)
            continue;
        std::string prefix;
        // The trailing "-" keeps prefix "nl01" from claiming a namespace of a lab with prefix
        // "nl012".
        if (std::ifstream(entry.path() / "prefix") >> prefix)
            prefixes.push_back(prefix + "-");
    }
    return prefixes;
}

// New namespaces that no lab which is up owns: what a lab left behind. Labs
// of tests that run beside this one come and go meanwhile; a name counts only
// when it is there both before and after the prefixes are read.
std::vector<std::string> LeftoverNamespaces(const std::vector<std::string>& before)
{
    const auto first = NewNamespaces(before);
    const auto live = LiveLabPrefixes();
    // A lab torn down between the reads has its names missing from `second`, and one set up after
    // `first` has none in `first`, so neither is counted as left behind.
    const auto second = NewNamespaces(before);
    std::vector<std::string> left;
    for (const auto& name : first) {
        const bool owned = std::any_of(live.begin(), live.end(),
                                       [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; });
        if (!owned && Contains(second, name))
            left.push_back(name);
    }
    return left;
}

// The value of a key=value line of netlab's output.
std::string ValueOf(const std::string& out, const std::string& key)
{
    const auto start = out.find(key + "=");
    // The key must start the output or a line, so "host" cannot match inside "ghost=", and only
    // its first occurrence is tried.
    if (start == std::string::npos || (start > 0 && out[start - 1] != '\n'))
        return {};
    const auto value = start + key.size() + 1;
    // Example: for "host=nl1-h\ncard0.ns=nl1-c0\n" and key "card0.ns" this gives "nl1-c0"; without
    // a final newline the rest of the output is taken.
    return out.substr(value, out.find('\n', value) - value);
}

// Polls until `condition` holds or `timeout` passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so one that already holds returns at once;
    // after that it is checked every 50 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class CardFile {
public:
    CardFile()
    {
        char pattern[] = "/tmp/nicfw-netlabtest.XXXXXX";
        // mkdtemp rewrites the pattern in place, so `pattern` then holds the name of the new
        // directory.
        path_ = mkdtemp(pattern) ? std::string(pattern) + "/card.conf" : std::string();
        std::ofstream(path_) << LabCard{}.ConfigText();
    }
    ~CardFile()
    {
        std::remove(path_.c_str());
        // The directory is the path up to its last '/', which is removed once card.conf is gone.
        rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

pid_t Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // argv points into the strings of the by-value `args`, which stays alive until posix_spawn
    // returns.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null; standard error is inherited, so the child's
    // messages reach the test log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn uses argv[0] as the path without a PATH search, so callers give full paths; a
    // failed start gives -1.
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

int WaitStatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A death by signal is reported as 128 plus its number, so SIGTERM (15) gives 143, as the
    // interrupt test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Netlab, LabFixtureLeavesNoNamespaceBehind)
{
    NICFW_REQUIRE_ROOT();
    const auto before = NetworkNamespaces();
    std::string labDir;
    {
        Lab lab({LabCard{}});
        ASSERT_TRUE(lab.Ok()) << lab.Error();
        // The lab's id is used as a path: it must exist while the lab is up and be gone after the
        // destructor.
        labDir = lab.Id();
        EXPECT_TRUE(Contains(NetworkNamespaces(), lab.HostNamespace()));
        EXPECT_TRUE(Contains(NetworkNamespaces(), lab.CardNamespace(0)));
        EXPECT_EQ(0, access(labDir.c_str(), F_OK));
    }
    EXPECT_TRUE(LeftoverNamespaces(before).empty());
    EXPECT_NE(0, access(labDir.c_str(), F_OK));
}

// Which bridge a link of this process's namespace is a port of ("" for none).
std::string MasterOf(const std::string& link)
{
    std::string out;
    if (RunProgram({"/usr/sbin/ip", "-o", "link", "show", "dev", link}, &out) != 0)
        return {};
    // The one-line output of `ip -o link` names the bridge after " master ", up to the next space.
    const auto at = out.find(" master ");
    if (at == std::string::npos)
        return {};
    const auto name = at + 8;
    return out.substr(name, out.find(' ', name) - name);
}

TEST(Netlab, SecondSegmentHasItsOwnBridgeAndCards)
{
    NICFW_REQUIRE_ROOT();
    LabCard first;
    LabCard second = LabCard::Numbered(1);
    second.ip = "10.78.1.30";
    // Only the second card goes on segment 2, with an address in that segment's 10.78 range.
    second.segment = 2;
    LabCard third = LabCard::Numbered(2);
    Lab lab({first, second, third});
    ASSERT_TRUE(lab.Ok()) << lab.Error();
    EXPECT_EQ(lab.Bridge(), "br0");
    EXPECT_EQ(lab.HostAddress(), "10.77.0.1");
    EXPECT_EQ(lab.SecondBridge(), "br1");
    EXPECT_EQ(lab.SecondHostAddress(), "10.78.0.1");
    // Cards keep the order given, each on its own segment's bridge.
    EXPECT_EQ(MasterOf("v0"), "br0");
    EXPECT_EQ(MasterOf("v1"), "br1");
    EXPECT_EQ(MasterOf("v2"), "br0");
    std::string out;
    ASSERT_EQ(0, RunProgram({"/bin/sh", "-c", "ip -o -4 addr show dev br1; ip -4 route show default"}, &out));
    EXPECT_NE(std::string::npos, out.find("10.78.0.1/16")) << out;
    // The default route stays on the first segment.
    EXPECT_NE(std::string::npos, out.find("default via 10.77.255.254 dev br0")) << out;
}

TEST(Netlab, DownRemovesOnlyNamespacesOfItsOwnNameForm)
{
    NICFW_REQUIRE_ROOT();
    // A namespace that is not the lab's, named in a lab's state files as if
    // they had been tampered with or a set-up had clashed with it.
    const std::string victim = "nicfwtest-victim-" + std::to_string(getpid());
    // The foreign namespace is made first, so the test can check that down leaves it in place.
    ASSERT_EQ(0, RunProgram({"/usr/sbin/ip", "netns", "add", victim}));
    char pattern[] = "/tmp/nicfw-lab.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path lab = pattern;
    std::ofstream(lab / "prefix") << "nl0a0b0c\n";
    std::ofstream(lab / "cards") << "2\n";
    std::ofstream(lab / "host") << victim << "\n";
    std::ofstream(lab / "card0.ns") << victim << "\n";
    // This name starts with the lab's prefix and reaches the victim through "../", so a check of
    // the prefix alone would accept it.
    std::ofstream(lab / "card1.ns") << "nl0a0b0c-c1/../" << victim << "\n";

    // Down must succeed, keep the foreign namespace and still remove the state directory.
    EXPECT_EQ(0, Lab::RunNetlab({"down", lab.string()}));
    EXPECT_TRUE(Contains(NetworkNamespaces(), victim));
    EXPECT_FALSE(std::filesystem::exists(lab));
    RunProgram({"/usr/sbin/ip", "netns", "del", victim});
    std::error_code ignored;
    // The error-code form of remove_all does not throw when down has already removed the
    // directory.
    std::filesystem::remove_all(lab, ignored);
}

TEST(Netlab, RunGivesTheCommandsStatusAndRemovesTheLab)
{
    NICFW_REQUIRE_ROOT();
    CardFile card;
    const auto before = NetworkNamespaces();
    std::string out;
    EXPECT_EQ(7, Lab::RunNetlab({"run", card.Path(), "--", "/bin/sh", "-c", "ip -o -4 addr show dev br0; exit 7"}, &out));
    EXPECT_NE(std::string::npos, out.find("10.77.0.1/16")) << "the command ran in the lab's host namespace: " << out;
    EXPECT_TRUE(LeftoverNamespaces(before).empty());
}

TEST(Netlab, RunRemovesTheLabWhenInterrupted)
{
    NICFW_REQUIRE_ROOT();
    CardFile card;
    const auto before = NetworkNamespaces();
    // netlab is started directly, not through RunNetlab, so that the test holds its pid and can
    // signal it.
    const pid_t netlab = Spawn({Lab::NetlabPath(), "--cardsim", Lab::CardsimPath(), "run", card.Path(), "--",
                                "/bin/sleep", "30"});
    ASSERT_GT(netlab, 0);
    // At least its own two; other tests' labs may come and go meanwhile.
    ASSERT_TRUE(Eventually([&] { return NewNamespaces(before).size() >= 2; }, 10s));
    std::this_thread::sleep_for(300ms);
    kill(netlab, SIGTERM);
    // WaitStatus gives 143 both for a death by SIGTERM and for an exit with status 143.
    EXPECT_EQ(143, WaitStatus(netlab));
    EXPECT_TRUE(LeftoverNamespaces(before).empty());
}

TEST(Netlab, WatchdogRemovesTheLabOfAnOwnerThatDied)
{
    NICFW_REQUIRE_ROOT();
    CardFile card;
    const auto before = NetworkNamespaces();
    const pid_t owner = Spawn({"/bin/sleep", "60"});
    ASSERT_GT(owner, 0);
    std::string out;
    // The owner is a sleep process; `up` returns while the lab stays up and prints its namespaces
    // as key=value lines.
    ASSERT_EQ(0, Lab::RunNetlab({"up", "--owner-pid", std::to_string(owner), card.Path()}, &out));
    const std::vector<std::string> ours{ValueOf(out, "host"), ValueOf(out, "card0.ns")};
    for (const auto& name : ours)
        EXPECT_TRUE(Contains(NewNamespaces(before), name)) << name << " in\n" << out;
    kill(owner, SIGKILL);
    // The owner is reaped after SIGKILL, so its pid is gone, and the watchdog has 10 s to remove
    // both namespaces.
    WaitStatus(owner);
    EXPECT_TRUE(Eventually(
        [&] {
            const auto now = NetworkNamespaces();
            return !Contains(now, ours[0]) && !Contains(now, ours[1]);
        },
        10s));
    EXPECT_TRUE(LeftoverNamespaces(before).empty());
}

// A copy of scripts/netlab in a tree of its own, with simulators where the
// builds of scripts/test and scripts/package put theirs.
class NetlabTree {
public:
    NetlabTree()
    {
        char pattern[] = "/tmp/nicfw-netlabtree.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        // root_ is set only when mkdtemp succeeds, so a failure leaves it empty and Ok false.
        root_ = pattern;
        std::filesystem::create_directories(root_ / "scripts");
        std::filesystem::copy_file(Lab::NetlabPath(), Netlab());
    }
    ~NetlabTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string Netlab() const { return (root_ / "scripts" / "netlab").string(); }
    // The simulator of build folder `build`: the real one, or a stand-in that fails.
    void AddSimulator(const std::string& build, bool real, std::filesystem::file_time_type made)
    {
        const auto folder = root_ / build / "tools" / "cardsim";
        std::filesystem::create_directories(folder);
        const auto sim = folder / "nicfw-cardsim";
        // The fake simulator is a shell script that exits with status 9.
        if (real)
            std::filesystem::copy_file(Lab::CardsimPath(), sim);
        else
            std::ofstream(sim) << "#!/bin/sh\nexit 9\n";
        std::filesystem::permissions(sim, std::filesystem::perms::owner_all);
        // The modification time is set to `made`, so the cases decide by age which simulator is
        // newest.
        std::filesystem::last_write_time(sim, made);
    }
    bool Ok() const { return !root_.empty() && std::filesystem::exists(Netlab()); }

private:
    std::filesystem::path root_;
};

// The README's demo after scripts/package: the lab finds the simulator of
// whichever build made one, the newest when there are several.
TEST(Netlab, FindsTheSimulatorOfWhicheverBuildMadeOne)
{
    NICFW_REQUIRE_ROOT();
    CardFile card;
    const auto now = std::filesystem::file_time_type::clock::now();
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, bool, std::chrono::hours>> simulators; // build, real, age
        int status;
        const char* says;
    };
    // In each mixed case the fake is the older one, so taking the newest gives status 0 and taking
    // the other would run the fake.
    const Case cases[] = {
        {"only the package's build", {{"build-package", true, 0h}}, 0, ""},
        {"the package's build is the newer", {{"build", false, 48h}, {"build-package", true, 0h}}, 0, ""},
        {"the test build is the newer", {{"build", true, 0h}, {"build-package", false, 48h}}, 0, ""},
        {"no build made one", {}, 1, "no simulator in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetlabTree tree;
        ASSERT_TRUE(tree.Ok());
        for (const auto& [build, real, age] : c.simulators)
            tree.AddSimulator(build, real, now - age);
        const auto before = NetworkNamespaces();
        std::string out;
        // Its messages too, from standard error.
        EXPECT_EQ(c.status, RunProgram({"/usr/bin/env", "-u", "NICFW_CARDSIM", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                        tree.Netlab(), "run", card.Path(), "--", "/bin/echo", "in-the-lab"},
                                       &out))
            << out;
        // Success cases look for the echoed word, which shows the command ran; the failing case
        // looks for netlab's message.
        EXPECT_NE(out.find(c.status == 0 ? "in-the-lab" : c.says), std::string::npos) << out;
        EXPECT_TRUE(LeftoverNamespaces(before).empty());
    }
}

TEST(Netlab, RefusesWithoutRootAndOnBadInput)
{
    NICFW_REQUIRE_ROOT();
    CardFile card;
    const auto before = NetworkNamespaces();
    if (access("/usr/bin/setpriv", X_OK) == 0) {
        // setpriv runs netlab as uid and gid 65534 with no groups; when setpriv is missing this
        // check is left out.
        EXPECT_EQ(2, RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 Lab::NetlabPath(), "up", card.Path()}));
    }
    // Status 1 is expected for a card file or lab directory that does not exist, and 2 for an
    // unknown command and for the --lan2 and --lan3 arguments.
    EXPECT_EQ(1, Lab::RunNetlab({"up", "/nonexistent/card.conf"}));
    EXPECT_EQ(2, Lab::RunNetlab({"bogus"}));
    EXPECT_EQ(2, Lab::RunNetlab({"up", card.Path(), "--lan2"}));
    EXPECT_EQ(2, Lab::RunNetlab({"up", "--lan3", card.Path()}));
    EXPECT_EQ(1, Lab::RunNetlab({"down", "/tmp/not-a-lab"}));
    EXPECT_TRUE(LeftoverNamespaces(before).empty());
}

TEST(CardSimProgram, RefusesABadConfigWithItsLine)
{
    char pattern[] = "/tmp/nicfw-cardsimtest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/bad.conf";
    std::ofstream(path) << "mac=02:00:00:00:00:01\nrestart_silence_ms=10\n";
    // The simulator rejects this config and also a run with no config argument, both with status
    // 2.
    EXPECT_EQ(2, RunProgram({Lab::CardsimPath(), "--config", path}));
    EXPECT_EQ(2, RunProgram({Lab::CardsimPath()}));
    std::remove(path.c_str());
    rmdir(pattern);
}

} // namespace
} // namespace nicfw::test
