// The route helper's session in the virtual LAN, with the built programs:
// whatever ends a run (SIGKILL at any point, of the program or of the
// helper, a hang-up of its terminal), the lab host's routes and neighbour
// entries are as before once the next run has looked; two runs on one host
// take turns; backup reaches the card that only a host route reaches.
#include "DownloadScratch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kBuiltCli = std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// nicfw-cli started in the background, its output (both streams) in a file.
class CliRun {
public:
    CliRun(std::vector<std::string> args, fs::path output) : output_(std::move(output))
    {
        args.insert(args.begin(), kBuiltCli);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CliRun()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            Wait(5s);
        }
    }
    pid_t Pid() const { return pid_; }
    std::string Output() const { return ReadFile(output_); }
    // The exit code, 128 + the signal for a killed program; -1 when it did
    // not end within `limit`.
    int Wait(std::chrono::milliseconds limit)
    {
        int status = 0;
        const bool ended = Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended)
            return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The route helper started by the program `parent`, or -1.
pid_t HelperOf(pid_t parent)
{
    const std::string children = ReadFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent)
                                          + "/children");
    std::istringstream pids(children);
    for (pid_t pid; pids >> pid;) {
        std::string comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
        if (comm.starts_with("nicfw-netadmin"))
            return pid;
    }
    return -1;
}

enum class Victim { Program, Helper };

struct KillPoint {
    const char* name;
    Victim victim;
    // Reached when this says so.
    std::function<bool(const Lab&, const LabCard&)> reached;
    bool cardFlashed; // the card took the image before the kill
};

void PrintTo(const KillPoint& point, std::ostream* out)
{
    *out << point.name;
}

const KillPoint kKillPoints[] = {
    {"program after the card route", Victim::Program,
     [](const Lab&, const LabCard& card) {
         return HasLineWith(IpLines({"-4", "route", "show", "table", "main"}), card.ip);
     },
     false},
    {"program after the temporary entry", Victim::Program,
     [](const Lab&, const LabCard&) { return TemporaryEntryIsThere(); }, false},
    {"program during the restart wait", Victim::Program,
     [](const Lab& lab, const LabCard&) { return !lab.Events(0, "image_stored").empty(); }, true},
    {"helper after the temporary entry", Victim::Helper,
     [](const Lab&, const LabCard&) { return TemporaryEntryIsThere(); }, false},
};

class KillPointLab : public ::testing::TestWithParam<KillPoint> {};

TEST_P(KillPointLab, TheNextRunFindsTheHostAsBeforeAndTheCardIsRestoredFromItsBackup)
{
    const KillPoint& point = GetParam();
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> before = HostTableLines();

    CliRun download({"download", card.ip, "--yes"}, scratch.Path() / "download.out");
    ASSERT_GT(download.Pid(), 0);
    ASSERT_TRUE(Eventually([&] { return point.reached(lab, card); }, 60s)) << download.Output();
    if (point.victim == Victim::Program) {
        kill(download.Pid(), SIGKILL);
        EXPECT_EQ(download.Wait(10s), 128 + SIGKILL);
        // The helper saw end-of-file and undid the run at once.
        EXPECT_TRUE(Eventually([&] { return HostTableLines() == before; }, 10s))
            << ::testing::PrintToString(HostTableLines());
    } else {
        const pid_t helper = HelperOf(download.Pid());
        ASSERT_GT(helper, 0);
        kill(helper, SIGKILL);
        // The program sees its session gone before it touches the card.
        EXPECT_EQ(download.Wait(60s), 2) << download.Output();
        EXPECT_THAT(download.Output(), HasSubstr("the route helper ended in the middle of the run"));
        EXPECT_NE(HostTableLines(), before) << "nothing undid the killed helper's changes yet";
    }

    // The next run: its journal check undoes what a dead session left.
    std::string out;
    EXPECT_EQ(RunProgram({kBuiltCli, "recover"}, &out), 0) << out;
    EXPECT_EQ(HostTableLines(), before);

    if (!point.cardFlashed) {
        EXPECT_TRUE(WrittenSettings(lab, 0).empty()) << "the card was not touched";
        return;
    }
    // Back on factory settings at 11.22.33.44: its backup puts it back.
    ASSERT_TRUE(lab.WaitForEvent(0, "restarted", 20s, [](const nlohmann::json& e) {
        return e.value("ip", "") == "11.22.33.44";
    }));
    std::string mac = card.mac;
    std::replace(mac.begin(), mac.end(), ':', '-');
    EXPECT_EQ(RunProgram({kBuiltCli, "restore", mac, "--yes"}, &out), 0) << out;
    const std::vector<nlohmann::json> written = WrittenSettings(lab, 0);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back()["ip"], card.ip);
    EXPECT_EQ(written.back()["name"], card.name);
    EXPECT_EQ(HostTableLines(), before);
}

INSTANTIATE_TEST_SUITE_P(EveryKillPoint, KillPointLab, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A dropped SSH session: the terminal hangs up under the download.
TEST(HostSessionLab, AHangUpOfTheTerminalEndsTheRunWithTheHostAsFound)
{
    const LabCard card = ForeignSubnetCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> before = HostTableLines();

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    std::vector<std::string> args{kBuiltCli, "download", card.ip, "--yes"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, whose controlling terminal is the pseudo-terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Drain what it writes, so that it never blocks on a full terminal; a
    // blocked read would keep the terminal open.
    std::atomic<bool> stop = false;
    std::thread drain([master, &stop] {
        char buffer[4096];
        while (!stop) {
            pollfd readable{master, POLLIN, 0};
            if (poll(&readable, 1, 50) > 0 && read(master, buffer, sizeof buffer) <= 0)
                return;
        }
    });

    EXPECT_TRUE(Eventually(TemporaryEntryIsThere, 60s));
    stop = true;
    drain.join();
    // The terminal goes away: the kernel hangs up the session.
    close(master);
    int status = 0;
    EXPECT_TRUE(Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s));
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
    EXPECT_EQ(HostTableLines(), before);
}

// Two administrators, two cards, one host: the second run waits for the
// first to end before it touches its card, and says for whom it waits.
TEST(HostSessionLab, TwoDownloadsOnOneHostTakeTurnsAndEachCardKeepsItsOwnSettings)
{
    const LabCard first = OfficeCard();
    LabCard second = OfficeCard();
    second.name = "PRINTER2";
    second.ip = "10.77.1.21";
    second.mac = "02:00:00:12:34:57";
    Lab lab({first, second});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> before = HostTableLines();

    StartJustAfterAWholeSecond();
    CliRun one({"download", first.ip, "--yes"}, scratch.Path() / "first.out");
    // The second starts while the first waits for its card at 11.22.33.44.
    ASSERT_TRUE(lab.WaitForEvent(0, "image_stored", 60s)) << one.Output();
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + 2s);
    StartJustAfterAWholeSecond();
    CliRun two({"download", second.ip, "--yes"}, scratch.Path() / "second.out");

    EXPECT_EQ(one.Wait(120s), 0) << one.Output();
    EXPECT_EQ(two.Wait(120s), 0) << two.Output();
    EXPECT_THAT(one.Output(), HasSubstr("[139]"));
    EXPECT_THAT(two.Output(), HasSubstr("[139]"));
    EXPECT_THAT(two.Output(), HasSubstr("waiting: another run"));
    EXPECT_THAT(two.Output(), HasSubstr("for the card " + first.ip));
    // The second touched its card only after the first had restored its own.
    const auto firstDone = WrittenSettings(lab, 0);
    const auto secondDone = WrittenSettings(lab, 1);
    ASSERT_EQ(firstDone.size(), 2u);
    ASSERT_EQ(secondDone.size(), 2u);
    EXPECT_EQ(firstDone.back()["ip"], first.ip);
    EXPECT_EQ(firstDone.back()["name"], first.name);
    EXPECT_EQ(secondDone.back()["ip"], second.ip);
    EXPECT_EQ(secondDone.back()["name"], second.name);
    EXPECT_EQ(HostTableLines(), before);
}

TEST(HostSessionLab, BackupReachesTheCardThatOnlyAHostRouteReaches)
{
    const LabCard card = ForeignSubnetCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const std::vector<std::string> before = HostTableLines();

    std::string out;
    EXPECT_EQ(RunProgram({kBuiltCli, "backup", card.ip}, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr("saved to"));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(scratch.StateDir() / "backups"))
        files += entry.path().extension() == ".json" ? 1 : 0;
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(WrittenSettings(lab, 0).empty());
    EXPECT_EQ(HostTableLines(), before);
}

} // namespace
} // namespace nicfw::test
