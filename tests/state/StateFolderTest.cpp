#include "state/StateFolder.h"
#include "support/MountNamespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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
        EXPECT_EQ(BackupsFolderPath(c.environment), c.state[0] ? fs::path(c.state) / "backups" : fs::path());
    }
}

TEST(StateFolderPath, CurrentEnvironmentReadsTheVariables)
{
    ::setenv("NICFW_STATE_DIR", "/tmp/nicfw-state-from-env", 1);
    const StateEnvironment environment = CurrentStateEnvironment();
    ::unsetenv("NICFW_STATE_DIR");
    EXPECT_EQ(environment.stateDir, "/tmp/nicfw-state-from-env");
    EXPECT_EQ(environment.user, ::geteuid());
    EXPECT_EQ(StateFolderPath(environment), fs::path("/tmp/nicfw-state-from-env"));
}

mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OpenPrivateFolder, CreatesMissingFoldersPrivate)
{
    TemporaryFolder scratch;
    const fs::path folder = scratch.Path() / "a" / "b" / "backups";
    const PrivateFolder opened = OpenPrivateFolder(folder, ::geteuid());
    ASSERT_TRUE(opened) << opened.reason;
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_EQ(ModeOf(scratch.Path() / "a"), 0700);
    // A second open takes the folder that is there.
    EXPECT_TRUE(OpenPrivateFolder(folder, ::geteuid()));
}

TEST(OpenPrivateFolder, NarrowsAFolderOfOursThatOthersMayRead)
{
    TemporaryFolder scratch;
    const fs::path folder = scratch.Path() / "state";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(OpenPrivateFolder(folder, ::geteuid()));
    EXPECT_EQ(ModeOf(folder), 0700);
}

TEST(OpenPrivateFolder, RefusesWhatIsNotAFolderOfOurs)
{
    TemporaryFolder scratch;
    const fs::path real = scratch.Path() / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    const fs::path link = scratch.Path() / "link";
    fs::create_directory_symlink(real, link);
    const fs::path file = scratch.Path() / "file";
    std::ofstream(file) << "x";
    const fs::path theirs = scratch.Path() / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);

    struct Case {
        fs::path folder;
        uid_t owner;
        std::string reasonPart;
    };
    const Case cases[] = {
        {link, ::geteuid(), "is a symbolic link"},
        {file, ::geteuid(), "is not a folder"},
        {file / "below", ::geteuid(), "cannot create"},
        // Without root the folder is ours; asking for another owner shows the
        // same check.
        {theirs, root ? ::geteuid() : ::geteuid() + 1, "is owned by user "},
        {"", ::geteuid(), "no state folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const PrivateFolder opened = OpenPrivateFolder(c.folder, c.owner);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.reason.find(c.reasonPart), std::string::npos) << opened.reason;
        if (!c.folder.empty())
            EXPECT_NE(opened.reason.find(c.folder.string()), std::string::npos) << opened.reason;
    }
    // The link's target kept its mode: nothing was done through the link.
    EXPECT_EQ(ModeOf(real), 0700);
}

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

    const WriteOutcome kept = WriteFileAtomically(folder, "card.json", "third", ExistingFile::Keep);
    EXPECT_FALSE(kept.written);
    EXPECT_TRUE(kept.exists);
    EXPECT_EQ(ReadText(scratch.Path() / "card.json"), "second");

    const WriteOutcome fresh = WriteFileAtomically(folder, "other.json", "", ExistingFile::Keep);
    EXPECT_TRUE(fresh.written) << fresh.reason;
    EXPECT_EQ(EntriesIn(scratch.Path()), 2u);
}

TEST(WriteFileAtomically, RefusesNamesOutsideTheFolder)
{
    TemporaryFolder scratch;
    const PrivateFolder folder = OpenPrivateFolder(scratch.Path() / "inner", ::geteuid());
    ASSERT_TRUE(folder);
    for (const char* name : {"", ".", "..", "../escape.json", "a/b.json"}) {
        SCOPED_TRACE(name);
        const WriteOutcome outcome = WriteFileAtomically(folder, name, "x");
        EXPECT_FALSE(outcome.written);
        EXPECT_FALSE(outcome.reason.empty());
    }
    EXPECT_EQ(EntriesIn(scratch.Path()), 1u);
    EXPECT_EQ(EntriesIn(scratch.Path() / "inner"), 0u);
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
        EXPECT_EQ(result.rfind(c.openFails ? "open: " : "write: ", 0), 0u) << result;
        EXPECT_NE(result.find(c.reasonPart), std::string::npos) << result;
        if (!c.openFails)
            EXPECT_NE(result.find("entries 0"), std::string::npos) << result;
    }
}

} // namespace
} // namespace nicfw::test
