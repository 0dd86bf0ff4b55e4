/*
 * Tests WalkToFolder, which makes and opens each folder of a path in turn. Its optional third
 * argument is a hook called with the parent's descriptor and the name just made, before the walk
 * opens that folder. That lets a test swap the folder at the worst moment, for a symlink or for a
 * folder owned by another user. The checks are that such a swap is refused with a reason, that
 * nothing in the link's target changes, and that the result says whether the last folder was newly
 * made.
 */
#include "state/FolderWalk.h"
#include "support/MountNamespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;

// Lists every entry below folder with its lstat mode, links not followed. Two listings differ if
// anything was made, removed or had its mode changed.
std::string Listing(const fs::path& folder)
{
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        listing += fs::relative(entry.path(), folder).string() + " " + std::to_string(status.st_mode) + "\n";
    }
    return listing;
}

// Another program swaps a folder that the walk has just made, before the walk
// opens it: the walk must not end up in, or make anything in, what was put
// there.
TEST(WalkToFolder, AFolderSwappedRightAfterItWasMadeIsRefused)
{
    struct Case {
        const char* name;
        const char* swapped; // the name swapped when the walk has made it
        const char* reasonPart;
    };
    const Case cases[] = {
        {"the last folder made, for a link", "last", "is a symbolic link"},
        {"a folder made in the middle, for a link", "middle", "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        const fs::path victim = scratch.Path() / "victim";
        ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
        std::ofstream(victim / "kept") << "x";
        const std::string before = Listing(victim);
        // The hook must fire exactly once, for the swapped name. Otherwise no swap happened and
        // the case proves nothing.
        int swaps = 0;
        const WalkedFolder walked =
            WalkToFolder(scratch.Path() / "middle" / "last", {}, [&](int parent, const std::string& name) {
                if (name != c.swapped)
                    return;
                ++swaps;
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
                ::symlinkat(victim.c_str(), parent, name.c_str());
            });
        EXPECT_EQ(swaps, 1);
        EXPECT_FALSE(walked.fd);
        EXPECT_NE(walked.reason.find(c.reasonPart), std::string::npos) << walked.reason;
        // The victim's contents and its 0755 mode are unchanged, so nothing was made or chmodded
        // through the link.
        EXPECT_EQ(Listing(victim), before);
        struct stat status {};
        ASSERT_EQ(::stat(victim.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0755u);
    }
}

TEST(WalkToFolder, AFolderSwappedForAnotherUsersIsRefused)
{
    // Giving the new folder to uid 4242 with fchownat needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder away needs root";
    TemporaryFolder scratch;
    const WalkedFolder walked = WalkToFolder(scratch.Path() / "state", {}, [](int parent, const std::string& name) {
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        ::mkdirat(parent, name.c_str(), 0777);
        ::fchownat(parent, name.c_str(), 4242, 4242, AT_SYMLINK_NOFOLLOW);
    });
    EXPECT_FALSE(walked.fd);
    // The reason quotes the full path of the folder that was swapped.
    EXPECT_EQ(walked.reason, "\"" + (scratch.Path() / "state").string() + "\" was replaced while it was being made");
}

TEST(WalkToFolder, TellsWhetherItMadeTheLastFolder)
{
    TemporaryFolder scratch;
    const WalkedFolder made = WalkToFolder(scratch.Path() / "a" / "b", {});
    ASSERT_TRUE(made.fd) << made.reason;
    // created is true only when this walk made the last folder itself.
    EXPECT_TRUE(made.created);
    // The same path walked again finds the folder and reports it as not made.
    const WalkedFolder found = WalkToFolder(scratch.Path() / "a" / "b", {});
    ASSERT_TRUE(found.fd) << found.reason;
    EXPECT_FALSE(found.created);
    // Read access, as fsync of the folder needs.
    EXPECT_EQ(::fsync(found.fd.Get()), 0);
}

} // namespace
} // namespace nicfw::test
