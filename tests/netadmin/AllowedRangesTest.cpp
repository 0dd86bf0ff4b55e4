// The administrator's allow lines in /etc/nicfw/netadmin.conf, and when
// the file is taken at all.
#include "netadmin/AllowedRanges.h"

#include "support/MountNamespace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace nicfw::netadmin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AllowLines, TakesAllowLinesCommentsAndBlanksAndNamesEveryOtherLine)
{
    const AllowLines lines = ParseAllowLines("# printers of the second floor\n"
                                             "allow 100.64.0.0/10\n"
                                             "\n"
                                             "  allow 198.51.100.7/32  \r\n"
                                             "allow 198.51.101.0/23\n"   // a host bit set
                                             "allow 203.0.113.0\n"       // no length
                                             "allow 203.0.113.0/33\n"
                                             "allow 203.0.113.0/08\n"
                                             "allow 203.000.113.0/24\n"
                                             "deny 10.0.0.0/8\n"
                                             "allow\t203.0.113.0/24\n"
                                             "allow 0.0.0.0/0");
    EXPECT_THAT(lines.prefixes, ElementsAre(Prefix{{100, 64, 0, 0}, 10}, Prefix{{198, 51, 100, 7}, 32},
                                            Prefix{{0, 0, 0, 0}, 0}));
    ASSERT_EQ(lines.problems.size(), 7u);
    EXPECT_EQ(lines.problems[0], "line 5 ignored: not \"allow A.B.C.D/N\" with the network address");
    EXPECT_THAT(lines.problems[6], HasSubstr("line 11 ignored"));
}

TEST(AllowLines, APrefixContainsExactlyItsAddresses)
{
    const Prefix prefix{{172, 16, 0, 0}, 12};
    EXPECT_TRUE(prefix.Contains({172, 16, 0, 0}));
    EXPECT_TRUE(prefix.Contains({172, 31, 255, 255}));
    EXPECT_FALSE(prefix.Contains({172, 32, 0, 0}));
    EXPECT_FALSE(prefix.Contains({172, 15, 255, 255}));
    // A length of 0 fixes no bits, so the /0 prefix contains every address.
    EXPECT_TRUE((Prefix{{0, 0, 0, 0}, 0}).Contains({8, 8, 8, 8}));
    // Text writes the same A.B.C.D/N form that ParseAllowLines takes.
    EXPECT_EQ(prefix.Text(), "172.16.0.0/12");
}

// Only a file that root alone may change widens what a member of the group
// may do; any other is ignored with one line saying why.
TEST(AllowFile, IsReadOnlyWhenRootAloneMayChangeIt)
{
    // Only root can make the file root's, change its owner with chown and create the other unsafe
    // states below.
    if (geteuid() != 0)
        GTEST_SKIP() << "the file must be root's";
    test::TemporaryFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string dir = folder.Path().string();
    const std::string file = dir + "/netadmin.conf";
    std::ofstream(file) << "allow 100.64.0.0/10\n";

    // A root-owned file that only its owner may write is the one form taken: its prefix is read
    // and no problem is recorded.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    AllowLines read = ReadAllowFile(dir, "netadmin.conf");
    EXPECT_THAT(read.prefixes, ElementsAre(Prefix{{100, 64, 0, 0}, 10}));
    EXPECT_TRUE(read.problems.empty());

    struct Unsafe {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    // The cases run in order, and each one starts from what the one before left. The owner case
    // resets the mode to 0644 before changing the owner. The link case moves that file aside. The
    // folder case replaces the link with a fresh root-owned 0644 file, so only the folder's mode
    // is wrong.
    const Unsafe cases[] = {
        {"group may write", [&] { chmod(file.c_str(), 0664); }, "not root's alone"},
        {"others may write", [&] { chmod(file.c_str(), 0646); }, "not root's alone"},
        {"another owner", [&] { chmod(file.c_str(), 0644); chown(file.c_str(), 47110, 0); }, "not root's alone"},
        {"a symbolic link", [&] {
             std::filesystem::rename(file, dir + "/real.conf");
             // The expected reason is the standard message text for ELOOP, which the open of the
             // linked name yields.
             std::filesystem::create_symlink(dir + "/real.conf", file);
         }, "Too many levels of symbolic links"},
        {"a folder others may write", [&] {
             // This removes only the link; real.conf stays in the folder.
             std::filesystem::remove(file);
             std::ofstream(file) << "allow 100.64.0.0/10\n";
             // Anyone may now replace the file in a folder of mode 0777, so the file is refused
             // even though it is root's alone.
             chmod(dir.c_str(), 0777);
         }, "is not root's alone"},
    };
    for (const Unsafe& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        read = ReadAllowFile(dir, "netadmin.conf");
        // Every unsafe case gives no prefixes and exactly one problem, so nothing of the file
        // widens what may be done.
        EXPECT_TRUE(read.prefixes.empty());
        ASSERT_EQ(read.problems.size(), 1u);
        EXPECT_THAT(read.problems[0], HasSubstr(c.reason));
    }
    chmod(dir.c_str(), 0700);
    // A folder or file that does not exist gives an empty result with no problem, not an error.
    read = ReadAllowFile(dir + "/none", "netadmin.conf");
    EXPECT_TRUE(read.prefixes.empty() && read.problems.empty()) << "no file, no problem";
}

} // namespace
} // namespace nicfw::netadmin
