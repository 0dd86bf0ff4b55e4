// The lab host's routes and neighbour entries after a run of the built
// nicfw-cli equal those before it: a download as an ordinary user through
// the helper, a refusal without the right (which check foresees), and a run
// ended by SIGTERM; the same for a restore.
#include "DownloadScratch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBuiltCli = std::string(NICFW_BINARY_DIR) + "/src/cli/nicfw-cli";
const std::string kBuiltHelper = std::string(NICFW_BINARY_DIR) + "/src/netadmin/nicfw-netadmin";

// An unprivileged user and group that need no account.
constexpr int kUser = 47110;
constexpr int kGroup = 47110;
constexpr int kOtherGroup = 47111;

struct Tables {
    std::vector<std::string> routes;
    std::vector<std::string> neighbours;
    static Tables Now()
    {
        return {IpLines({"-4", "route", "show", "table", "main"}), IpLines({"-4", "neigh", "show", "nud", "permanent"})};
    }
    bool operator==(const Tables&) const = default;
};

void PrintTo(const Tables& tables, std::ostream* out)
{
    *out << ::testing::PrintToString(tables.routes) << " " << ::testing::PrintToString(tables.neighbours);
}

// The programs copied into a folder of their own, the helper as the
// package installs it: root:kGroup, mode 0750,
// cap_chown,cap_dac_override,cap_net_admin+p.
class InstalledCopy {
public:
    InstalledCopy()
    {
        char pattern[] = "/tmp/nicfw-bin.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        std::error_code error;
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                  | fs::perms::others_read | fs::perms::others_exec,
                        error);
        fs::copy_file(kBuiltCli, dir_ / "nicfw-cli", error);
        if (error)
            return;
        fs::copy_file(kBuiltHelper, Helper(), error);
        if (error || chown(Helper().c_str(), 0, kGroup) != 0 || chmod(Helper().c_str(), 0750) != 0)
            return;
        // The user's own home and state folder.
        fs::create_directory(Home(), error);
        if (error || chown(Home().c_str(), kUser, kGroup) != 0)
            return;
        ok_ = RunProgram({"/usr/sbin/setcap", "cap_chown,cap_dac_override,cap_net_admin+p", Helper().string()}) == 0;
    }
    ~InstalledCopy()
    {
        std::error_code ignored;
        if (!dir_.empty())
            fs::remove_all(dir_, ignored);
    }
    bool Ok() const { return ok_; }
    fs::path Cli() const { return dir_ / "nicfw-cli"; }
    fs::path Helper() const { return dir_ / "nicfw-netadmin"; }
    fs::path Home() const { return dir_ / "home"; }

private:
    fs::path dir_;
    bool ok_ = false;
};

// nicfw-cli as the unprivileged user with `group` as its only group.
int RunAsUser(const InstalledCopy& copy, int group, const std::vector<std::string>& arguments, std::string* out)
{
    std::vector<std::string> argv{"/usr/bin/setpriv",   "--reuid=" + std::to_string(kUser),
                                  "--regid=" + std::to_string(group), "--groups=" + std::to_string(group),
                                  "--inh-caps=-all",    "/usr/bin/env",
                                  "HOME=" + copy.Home().string(), "NICFW_STATE_DIR=" + (copy.Home() / "state").string(),
                                  copy.Cli().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, out);
}

void OpenToEveryone(const fs::path& folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ignored);
}

TEST(HostLeftAsFound, AnOrdinaryUserInTheGroupDownloadsThroughTheHelper)
{
    const LabCard card = ForeignSubnetCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    OpenToEveryone(scratch.Path());
    InstalledCopy copy;
    ASSERT_TRUE(copy.Ok()) << "cannot install the helper with its capability";
    const Tables before = Tables::Now();

    std::string out;
    EXPECT_EQ(RunAsUser(copy, kGroup, {"download", card.ip, "--yes"}, &out), 0) << out;
    EXPECT_THAT(out, ::testing::HasSubstr("[139]"));
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 2u) << "reset and write-back";
    EXPECT_EQ(Tables::Now(), before);
}

TEST(HostLeftAsFound, AUserOutsideTheGroupIsRefusedBeforeTheCardIsTouched)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    OpenToEveryone(scratch.Path());
    InstalledCopy copy;
    ASSERT_TRUE(copy.Ok()) << "cannot install the helper with its capability";
    const Tables before = Tables::Now();

    std::string out;
    EXPECT_EQ(RunAsUser(copy, kOtherGroup, {"download", card.ip, "--yes"}, &out), 2) << out;
    EXPECT_THAT(out, ::testing::HasSubstr("add yourself to the group nicfw, then log out and in again"));
    // Before any progress window: no 5 seconds of dialog 134 first.
    EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("[134]")));
    EXPECT_TRUE(WrittenSettings(lab, 0).empty());
    EXPECT_TRUE(lab.Events(0, "ftp_command").empty());
    EXPECT_EQ(Tables::Now(), before);

    // check foresees the same refusal, and says why.
    std::string checked;
    EXPECT_EQ(RunAsUser(copy, kOtherGroup, {"check", card.ip}, &checked), 1) << checked;
    EXPECT_THAT(checked, ::testing::HasSubstr("no right to change the host's routes"));
    EXPECT_THAT(checked, ::testing::HasSubstr("no nicfw-netadmin that this user may run"));
}

// A restore changes routes as a download does: through the helper for a
// member of the group, refused with the download's words and exit 2 for
// anyone else; the host as found after both.
TEST(HostLeftAsFound, ARestoreGoesThroughTheHelperAndIsRefusedOutsideTheGroup)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    OpenToEveryone(scratch.Path());
    InstalledCopy copy;
    ASSERT_TRUE(copy.Ok()) << "cannot install the helper with its capability";
    std::string out;
    ASSERT_EQ(RunAsUser(copy, kGroup, {"backup", card.ip}, &out), 0) << out;
    const Tables before = Tables::Now();

    EXPECT_EQ(RunAsUser(copy, kOtherGroup, {"restore", card.ip, "--yes"}, &out), 2) << out;
    EXPECT_THAT(out, ::testing::HasSubstr("add yourself to the group nicfw, then log out and in again"));
    EXPECT_TRUE(WrittenSettings(lab, 0).empty());
    EXPECT_EQ(Tables::Now(), before);

    EXPECT_EQ(RunAsUser(copy, kGroup, {"restore", card.ip, "--yes"}, &out), 0) << out;
    EXPECT_EQ(WrittenSettings(lab, 0).size(), 1u);
    EXPECT_EQ(Tables::Now(), before);
}

// Started with no output; its pid.
pid_t StartQuietly(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Starts `args` quietly and sends SIGTERM once the entries of 11.22.33.44,
// the route preparation's last, are there. Its exit status; -1 when it was
// killed by a signal, or did not end.
int ExitStatusAfterSigterm(std::vector<std::string> args)
{
    const pid_t pid = StartQuietly(std::move(args));
    if (pid <= 0)
        return -1;
    EXPECT_TRUE(Eventually(TemporaryEntryIsThere, 20s));
    kill(pid, SIGTERM);

    int status = 0;
    pid_t ended = 0;
    const auto endBy = std::chrono::steady_clock::now() + 20s;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < endBy)
        std::this_thread::sleep_for(20ms);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "nicfw-cli did not end after SIGTERM";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostLeftAsFound, ARunEndedBySigtermPutsTheHostBackAndExits143)
{
    const LabCard card = ForeignSubnetCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    const Tables before = Tables::Now();

    EXPECT_EQ(ExitStatusAfterSigterm({kBuiltCli, "download", card.ip, "--yes"}), 143);
    EXPECT_EQ(Tables::Now(), before);
}

// A restore's entries go back as a download's do.
TEST(HostLeftAsFound, ARestoreEndedBySigtermPutsTheHostBackAndExits143)
{
    const LabCard card = OfficeCard();
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    DownloadScratch scratch;
    ASSERT_TRUE(scratch.Ok());
    std::string out;
    ASSERT_EQ(RunProgram({kBuiltCli, "backup", card.ip}, &out), 0) << out;
    const Tables before = Tables::Now();

    EXPECT_EQ(ExitStatusAfterSigterm({kBuiltCli, "restore", card.ip, "--yes"}), 143);
    EXPECT_EQ(Tables::Now(), before);
}

} // namespace
} // namespace nicfw::test
