/*
 * Tests the state folder: where it is, how it is opened, how files are written into it, and the
 * group-shared variant. StateFolderPath and BackupsFolderPath work from a StateEnvironment
 * snapshot. OpenPrivateFolder walks a path without following links below the home folder, refuses
 * folders that others may write or another user owns, and makes missing folders 0700.
 * WriteFileAtomically writes owner-only files and leaves no temporary behind. Helper snapshots of
 * each entry's mode and owner let every refusal be shown to have changed nothing. Tests that must
 * change owners need root, and either skip, assert it, or ask the open for a different owner uid.
 */
#include "state/StateFolder.h"
#include "support/AsUser.h"
#include "support/MountNamespace.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <sstream>
#include <string>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;

TEST(StateFolderPath, FollowsTheVariablesInOrder)
{
    struct Case {
        const char* name;
        StateEnvironment environment;
        const char* state;
    };
    // The order is: the own variable, then an absolute base directory with nicfw appended, then
    // home's .local/state/nicfw. For uid 0 with neither variable set, /var/lib/nicfw is used even
    // with a home. With nothing to go by, the path is empty.
    const Case cases[] = {
        {"own variable first", {"/srv/nicfw", "/x/state", "/home/ann", 1000}, "/srv/nicfw"},
        {"own variable also for root", {"/srv/nicfw", "", "/root", 0}, "/srv/nicfw"},
        {"base directory next", {"", "/x/state", "/home/ann", 1000}, "/x/state/nicfw"},
        {"base directory also for root", {"", "/x/state", "/root", 0}, "/x/state/nicfw"},
        {"relative base directory ignored", {"", "x/state", "/home/ann", 1000}, "/home/ann/.local/state/nicfw"},
        {"home last", {"", "", "/home/ann", 1000}, "/home/ann/.local/state/nicfw"},
        {"root without variables", {"", "", "/root", 0}, "/var/lib/nicfw"},
        {"nothing to go by", {"", "", "", 1000}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StateFolderPath(c.environment), fs::path(c.state));
        // The backups folder is always state/backups, and it is empty when the state path is
        // empty.
        EXPECT_EQ(BackupsFolderPath(c.environment), c.state[0] ? fs::path(c.state) / "backups" : fs::path());
    }
}

TEST(StateFolderPath, CurrentEnvironmentReadsTheVariables)
{
    ::setenv("NICFW_STATE_DIR", "/tmp/nicfw-state-from-env", 1);
    // The snapshot is taken while the variable is set, and it is unset right after so later tests
    // see the usual environment.
    const StateEnvironment environment = CurrentStateEnvironment();
    ::unsetenv("NICFW_STATE_DIR");
    EXPECT_EQ(environment.stateDir, "/tmp/nicfw-state-from-env");
    // The user comes from the effective uid.
    EXPECT_EQ(environment.user, ::geteuid());
    EXPECT_EQ(StateFolderPath(environment), fs::path("/tmp/nicfw-state-from-env"));
}

mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    // The mask keeps setuid, setgid and sticky bits as well as the permissions. lstat makes a link
    // report its own mode.
    return status.st_mode & 07777;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry below `root` and `root` itself, links not followed: its kind,
// mode and owner, so a test can tell that nothing was made or changed.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    auto add = [&](const fs::path& path) {
        struct stat status {};
        // Entries that vanish between listing and lstat are simply skipped.
        if (::lstat(path.c_str(), &status) == 0)
            tree[fs::relative(path, root).string()] = std::to_string(status.st_mode) + " uid "
                + std::to_string(status.st_uid);
    };
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        add(entry.path());
    return tree;
}

void MakeFolder(const fs::path& path, mode_t mode)
{
    // The folder is made 0700 and then chmodded, so its mode is exact whatever the umask. An
    // ASSERT failing here ends only this helper, not the calling test.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Another user's, where this test may give folders away; elsewhere the
// folder stays ours and the open asks for another owner instead.
bool CanGiveAway() { return ::geteuid() == 0; }
// Without root this does nothing. The case then asks the open for uid+1 instead, so the folder
// still counts as another user's.
void GiveAway(const fs::path& path)
{
    if (CanGiveAway()) {
        ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0) << path;
    }
}

TEST(OpenPrivateFolder, OpensOnlyAPrivateFolderReachedWithoutLinks)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setUp;
        std::string folder;     // below the scratch folder, as written
        std::string home;       // below the scratch folder; empty: none
        const char* reasonPart; // nullptr: opened
        std::string opens;      // the real folder opened, below the scratch folder
        mode_t mode = 0700;     // its mode afterwards
        // Marks a case that must be refused as another user's folder. See GiveAway for how that is
        // arranged without root.
        bool anotherOwner = false;
        mode_t umask = 022;
    };
    auto nothing = [](const fs::path&) {};
    auto folder = [](const char* name, mode_t mode) {
        return [=](const fs::path& s) { MakeFolder(s / name, mode); };
    };
    // home is a link to data, so every path under home resolves into data.
    auto linkedHome = [](const fs::path& s) {
        fs::create_directories(s / "data" / "ann");
        fs::create_directory_symlink(s / "data", s / "home");
    };
    // Links are allowed above the given home folder but not below it. With no home given, the same
    // link is refused, as the last case shows.
    const Case cases[] = {
        {"a missing chain is made, 0700", nothing, "a/b/state", "", nullptr, "a/b/state"},
        {"a trailing slash names the same folder", folder("state", 0700), "state/", "", nullptr, "state"},
        {"doubled slashes and dots stay where they are", folder("state", 0700), "./state//./", "", nullptr, "state"},
        {"\"..\" is refused", folder("a", 0700), "a/../a", "", "has \"..\" in it", ""},
        {"a link in the middle",
         [](const fs::path& s) {
             // The real folder exists and is ours, but reaching it through a link in the middle is
             // still refused.
             MakeFolder(s / "real", 0755);
             fs::create_directory_symlink(s / "real", s / "link");
         },
         "link/state", "", "is a symbolic link", ""},
        {"a dangling link in the middle is not made real",
         [](const fs::path& s) { fs::create_directory_symlink(s / "nowhere", s / "link"); }, "link/state", "",
         "is a symbolic link", ""},
        {"a link as the last folder",
         [](const fs::path& s) {
             MakeFolder(s / "real", 0755);
             fs::create_directory_symlink(s / "real", s / "link");
         },
         "link", "", "is a symbolic link", ""},
        {"a file as the last folder", [](const fs::path& s) { std::ofstream(s / "file") << "x"; }, "file", "",
         "is not a folder", ""},
        {"a file in the middle", [](const fs::path& s) { std::ofstream(s / "file") << "x"; }, "file/state", "",
         "is not a folder", ""},
        {"another user's folder",
         [](const fs::path& s) {
             // Without root it stays ours at 0700, and the refusal then comes from the uid+1 owner
             // passed to the open.
             MakeFolder(s / "theirs", 0700);
             GiveAway(s / "theirs");
         },
         "theirs", "", "\"chown ", "", 0700, true},
        {"a folder of ours that the group may write", folder("shared", 0770), "shared", "",
         "may be written by others (mode 0770): run \"chmod go-w ", ""},
        {"a folder anyone may write, as /tmp", folder("open", 01777), "open", "", "(mode 1777)", ""},
        {"a folder of ours that others may read is taken as it is", folder("state", 0755), "state", "", nullptr,
         "state", 0755},
        {"a folder made under a narrow umask gets 0700", nothing, "state", "", nullptr, "state", 0700, false, 0277},
        {"the home folder reached through the administrator's link", linkedHome, "home/ann/.local/state/nicfw",
         "home/ann", nullptr, "data/ann/.local/state/nicfw"},
        {"a link below the home folder",
         [&](const fs::path& s) {
             // .local under the home is a link to another folder of ours. A link below the home is
             // refused even though the target is private.
             linkedHome(s);
             MakeFolder(s / "elsewhere", 0700);
             fs::create_directory_symlink(s / "elsewhere", s / "data" / "ann" / ".local");
         },
         "home/ann/.local/state/nicfw", "home/ann", "is a symbolic link", ""},
        {"a link above a folder that is not under the home folder", linkedHome, "home/ann/.local/state/nicfw", "",
         "is a symbolic link", ""},
    };
    // Descriptors are counted before the cases and after them, so neither a refusal nor a success
    // leaks one.
    const int descriptors = CountOpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        c.setUp(scratch.Path());
        const auto before = Tree(scratch.Path());
        // The path is joined as a string, so trailing slashes, '.' and '//' in c.folder reach the
        // open exactly as written.
        const fs::path path = scratch.Path().string() + "/" + c.folder;
        const fs::path home = c.home.empty() ? fs::path() : scratch.Path() / c.home;
        const uid_t owner = c.anotherOwner && !CanGiveAway() ? ::geteuid() + 1 : ::geteuid();

        // The umask is set only for the call and restored afterwards. The narrow umask case shows
        // that folders made by the open still get 0700.
        const mode_t umask = ::umask(c.umask);
        const PrivateFolder opened = OpenPrivateFolder(path, owner, home);
        ::umask(umask);

        const auto after = Tree(scratch.Path());
        if (c.reasonPart != nullptr) {
            EXPECT_FALSE(opened);
            EXPECT_NE(opened.reason.find(c.reasonPart), std::string::npos) << opened.reason;
            // Every refusal names the path, which lies under the scratch folder.
            EXPECT_NE(opened.reason.find(scratch.Path().string()), std::string::npos) << opened.reason;
            EXPECT_EQ(after, before) << "a refusal changed nothing";
            continue;
        }
        ASSERT_TRUE(opened) << opened.reason;
        EXPECT_TRUE(opened.reason.empty());
        // real follows links and status comes from the opened descriptor. Equal inodes prove that
        // the descriptor refers to the intended folder.
        struct stat real {}, status {};
        ASSERT_EQ(::stat((scratch.Path() / c.opens).c_str(), &real), 0);
        ASSERT_EQ(::fstat(opened.fd.Get(), &status), 0);
        EXPECT_EQ(status.st_ino, real.st_ino) << "opened another folder";
        EXPECT_EQ(real.st_mode & 07777, c.mode);
        // Entries that existed before are unchanged. Every new one, such as a chain of made
        // folders, is exactly 0700.
        for (const auto& [name, kind] : after) {
            const auto was = before.find(name);
            if (was != before.end())
                EXPECT_EQ(kind, was->second) << name << " was changed";
            else
                EXPECT_EQ(ModeOf(scratch.Path() / name), 0700) << name << " was made";
        }
    }
    EXPECT_EQ(CountOpenFds(), descriptors);
}

TEST(OpenPrivateFolder, NamesTheFolderAndTheFixWhenItRefuses)
{
    TemporaryFolder scratch;
    const fs::path shared = scratch.Path() / "it's shared";
    MakeFolder(shared, 0775);
    const PrivateFolder opened = OpenPrivateFolder(shared, ::geteuid());
    // The path is quoted for a shell: the apostrophe becomes '\'' inside single quotes.
    EXPECT_EQ(opened.reason, "\"" + shared.string() + "\" may be written by others (mode 0775): run \"chmod go-w '"
                                 + scratch.Path().string()
                                 + "/it'\\''s shared'\" or set NICFW_STATE_DIR to a folder of your own");
    // An empty path is refused with its own message, before any walk.
    EXPECT_EQ(OpenPrivateFolder("", ::geteuid()).reason, "no state folder: set NICFW_STATE_DIR or HOME");
}

// The review's case: root with NICFW_STATE_DIR=/etc. A folder standing in
// for it is used as it is (root's, not writable by others) or refused, and
// its mode is never changed either way.
TEST(OpenPrivateFolder, RootNamingASystemFolderNeverChangesIt)
{
    TemporaryFolder scratch;
    const fs::path etc = scratch.Path() / "etc";
    MakeFolder(etc, 0755);
    // A file whose 0644 mode and content must stay exactly as they were.
    std::ofstream(etc / "passwd") << "root:x:0:0::/root:/bin/sh\n";
    ASSERT_EQ(::chmod((etc / "passwd").c_str(), 0644), 0);
    // The own variable names etc, home is /root and the user is 0, so the state folder is etc
    // itself and the backups go below it.
    const StateEnvironment root{etc.string(), "", "/root", 0};
    const auto before = Tree(etc);

    const PrivateFolder state = OpenPrivateFolder(StateFolderPath(root), root.user, root.home);
    const PrivateFolder backups = OpenPrivateFolder(BackupsFolderPath(root), root.user, root.home);
    // As root the folder is root's 0755 and not writable by others, so it is taken as it is and
    // backups are made 0700. Otherwise it belongs to the test user rather than uid 0 and is
    // refused.
    if (::geteuid() == 0) {
        EXPECT_TRUE(state) << state.reason;
        EXPECT_TRUE(backups) << backups.reason;
        EXPECT_EQ(ModeOf(etc / "backups"), 0700);
    } else {
        EXPECT_NE(state.reason.find("not by user 0"), std::string::npos) << state.reason;
    }
    // Only the backups folder is new; the folder named is as it was.
    std::error_code ignored;
    // The backups folder is removed first, so the comparison covers only what existed before.
    fs::remove(etc / "backups", ignored);
    EXPECT_EQ(Tree(etc), before);
}

// Counts only the direct entries of folder, not recursively.
size_t EntriesIn(const fs::path& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

TEST(WriteFileAtomically, WritesAPrivateFileAndLeavesNoTemporary)
{
    TemporaryFolder scratch;
    const PrivateFolder folder = OpenPrivateFolder(scratch.Path(), ::geteuid());
    ASSERT_TRUE(folder) << folder.reason;
    ::umask(0);
    const WriteOutcome first = WriteFileAtomically(folder, "card.json", "first");
    ::umask(022);
    ASSERT_TRUE(first.written) << first.reason;
    EXPECT_EQ(ReadText(scratch.Path() / "card.json"), "first");
    EXPECT_EQ(ModeOf(scratch.Path() / "card.json"), 0600);

    const WriteOutcome replaced = WriteFileAtomically(folder, "card.json", "second");
    EXPECT_TRUE(replaced.written) << replaced.reason;
    EXPECT_EQ(ReadText(scratch.Path() / "card.json"), "second");

    // Keep leaves an existing file untouched and reports it through exists, with written false.
    const WriteOutcome kept = WriteFileAtomically(folder, "card.json", "third", ExistingFile::Keep);
    EXPECT_FALSE(kept.written);
    EXPECT_TRUE(kept.exists);
    EXPECT_EQ(ReadText(scratch.Path() / "card.json"), "second");

    // Empty content under a new name is still written under Keep.
    const WriteOutcome fresh = WriteFileAtomically(folder, "other.json", "", ExistingFile::Keep);
    EXPECT_TRUE(fresh.written) << fresh.reason;
    // Exactly card.json and other.json are present, so no temporary remains after three writes.
    EXPECT_EQ(EntriesIn(scratch.Path()), 2u);
}

TEST(WriteFileAtomically, RefusesNamesOutsideTheFolder)
{
    TemporaryFolder scratch;
    const PrivateFolder folder = OpenPrivateFolder(scratch.Path() / "inner", ::geteuid());
    ASSERT_TRUE(folder);
    // Empty, '.', '..' and any name with a separator are refused.
    for (const char* name : {"", ".", "..", "../escape.json", "a/b.json"}) {
        SCOPED_TRACE(name);
        const WriteOutcome outcome = WriteFileAtomically(folder, name, "x");
        EXPECT_FALSE(outcome.written);
        EXPECT_FALSE(outcome.reason.empty());
    }
    // The scratch folder holds only inner, and inner stays empty.
    EXPECT_EQ(EntriesIn(scratch.Path()), 1u);
    EXPECT_EQ(EntriesIn(scratch.Path() / "inner"), 0u);
    // A default PrivateFolder has no descriptor and writes nothing.
    EXPECT_FALSE(WriteFileAtomically(PrivateFolder{}, "x.json", "x").written);
}

// A full disk and a read-only one, each in a mount namespace of the test's
// own: the write is refused with the system's reason and no file, whole or
// partial, is left behind.
TEST(WriteFileAtomically, ReportsAFullOrReadOnlyDisk)
{
    struct Case {
        const char* options;
        const char* reasonPart;
        bool openFails;
    };
    // An 8k tmpfs is smaller than the 64 KiB write, so the open succeeds and the write fails. A
    // read-only mount fails when the backups folder is made.
    const Case cases[] = {
        {"size=8k", "No space left on device", false},
        {"ro", "Read-only file system", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TemporaryFolder scratch;
        const fs::path where = scratch.Path();
        const std::string result = RunWithTmpfs(where, c.options, [&] {
            const PrivateFolder folder = OpenPrivateFolder(where / "backups", ::geteuid());
            if (!folder)
                return "open: " + folder.reason;
            const WriteOutcome outcome = WriteFileAtomically(folder, "card.json", std::string(64 * 1024, 'x'));
            if (outcome.written)
                return std::string("written");
            return "write: " + outcome.reason + "; entries " + std::to_string(EntriesIn(where / "backups"));
        });
        NICFW_SKIP_WITHOUT_MOUNT(result);
        // rfind with position 0 is a prefix test, and it tells which step failed.
        EXPECT_EQ(result.rfind(c.openFails ? "open: " : "write: ", 0), 0u) << result;
        EXPECT_NE(result.find(c.reasonPart), std::string::npos) << result;
        if (!c.openFails) {
            // "entries 0" shows that neither a partial file nor a temporary was left.
            EXPECT_NE(result.find("entries 0"), std::string::npos) << result;
        }
    }
}

} // namespace
} // namespace nicfw::test

namespace nicfw::test {
namespace {

// A folder shared by a group, as the package makes /var/lib/nicfw; gid 4243
// stands for nicfw.
constexpr gid_t kGroup = 4243;

// Makes parent/nicfw with the given owner and group kGroup, setting the mode last. The default
// 02770 is setgid with group read, write and search.
fs::path SharedFolder(const fs::path& parent, mode_t mode = 02770, uid_t owner = 0)
{
    const fs::path folder = parent / "nicfw";
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(::chown(folder.c_str(), owner, kGroup), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
}

TEST(SharedStateFolder, MembersAndRootShareItsFilesAndNobodyElseGetsIn)
{
    // Root is needed to give the folder to group kGroup and to run code as uid 4244.
    ASSERT_EQ(::geteuid(), 0u) << "needs root to make a folder of another owner and group";
    TemporaryFolder scratch;
    // The scratch folder is opened up so another uid can reach the shared folder below it.
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
    const fs::path shared = SharedFolder(scratch.Path());

    const PrivateFolder state = OpenPrivateFolder(shared, 0);
    ASSERT_TRUE(state) << state.reason;
    EXPECT_TRUE(state.shared);
    EXPECT_TRUE(WriteFileAtomically(state, "root.json", "{}").written);
    // In a shared folder files are 0640, group-readable, instead of owner-only.
    EXPECT_EQ(ModeOf(shared / "root.json"), 0640u);

    // A member makes the backups folder and a file in it; both are the group's.
    const std::string member = AsUser(4244, {kGroup}, [&] {
        // Runs as uid 4244 with kGroup as a supplementary group, and makes backups inside the
        // shared folder.
        const PrivateFolder backups = OpenPrivateFolder(shared / "backups", 4244);
        if (!backups)
            return backups.reason;
        if (!backups.shared)
            return std::string("not shared");
        return WriteFileAtomically(backups, "member.json", "{}").written ? std::string("ok") : std::string("not written");
    });
    EXPECT_EQ(member, "ok");
    // The backups folder made by the member is 02770 like its parent, and the setgid bit gives the
    // new file the group.
    EXPECT_EQ(ModeOf(shared / "backups"), 02770u);
    struct stat status {};
    ASSERT_EQ(::stat((shared / "backups" / "member.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, kGroup);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // Somebody outside the group is told how to join.
    const std::string outsider
        = AsUser(4244, {}, [&] { return SharedFolderProblem(shared, 4244, false).value_or("no problem"); });
    EXPECT_EQ(outsider, "\"" + shared.string() + "\" is shared by group 4243, and this user is not a member: run "
                                                 "\"sudo adduser $USER 4243\" and log in again");
}

TEST(SharedStateFolder, AWrongOwnerOrModeIsRefusedWithTheFix)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root to make a folder of another owner and group";
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        std::string reason; // after the folder's quoted name
    };
    // Refused are any mode other than exactly 2770 and any owner other than root. The fix names
    // the exact chmod or chown to run.
    const Case cases[] = {
        {"others may read", 02775, 0, " is shared by group 4243 with mode 2775, not 2770: run \"sudo chmod 2770 "},
        {"group may not write", 02750, 0, " is shared by group 4243 with mode 2750, not 2770: run \"sudo chmod 2770 "},
        {"another user owns it", 02770, 4245, " is shared by group 4243 but owned by user 4245: run \"sudo chown root:4243 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        const fs::path shared = SharedFolder(scratch.Path(), c.mode, c.owner);
        const auto before = Tree(shared);
        const PrivateFolder opened = OpenPrivateFolder(shared, 0);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.reason, "\"" + shared.string() + "\"" + c.reason + shared.string() + "\"");
        // SharedFolderProblem gives the same reason as the open, from checks made before anything
        // is touched.
        EXPECT_EQ(SharedFolderProblem(shared, 0, false), opened.reason) << "refused before anything is touched";
        EXPECT_EQ(Tree(shared), before);
    }
}

TEST(SharedStateFolder, TheSystemOptionWantsTheFolderThePackageMakes)
{
    TemporaryFolder scratch;
    const fs::path missing = scratch.Path() / "nicfw";
    // Without the system option a missing folder is no problem, because a private one is made
    // later.
    EXPECT_EQ(SharedFolderProblem(missing, ::geteuid(), false), std::nullopt) << "a private folder is made later";
    EXPECT_EQ(SharedFolderProblem(missing, ::geteuid(), true),
              "the shared state folder \"" + missing.string() + "\" is missing: install the nicfw package, or run "
                  "\"sudo install -d -o root -g nicfw -m 2770 " + missing.string() + " " + missing.string()
                  + "/backups\"");
    // The check itself never creates the folder.
    EXPECT_FALSE(fs::exists(missing));
    MakeFolder(missing, 0700);
    EXPECT_EQ(SharedFolderProblem(missing, ::geteuid(), false), std::nullopt);
    // With the system option, a private 0700 folder is refused with the chown and chmod that make
    // it shared.
    EXPECT_EQ(SharedFolderProblem(missing, ::geteuid(), true),
              "\"" + missing.string() + "\" is not a shared folder (mode 0700): run \"sudo chown root:nicfw "
                  + missing.string() + " && sudo chmod 2770 " + missing.string() + "\"");
}

} // namespace
} // namespace nicfw::test
