/*
 * Checks EnterStartFolder, which takes the program's arguments and either moves the current
 * directory to the folder they name, or to the folder that holds the named "nicfw.inf" file, and
 * returns an empty string, or refuses and returns the message to show. The fixture builds a
 * scratch tree in the temporary folder, makes it the current directory so relative arguments
 * resolve inside it, and puts the earlier current directory back afterwards. Every refusal must
 * leave the current directory where it was.
 */
#include "ui/StartFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nicfw {
namespace {

namespace fs = std::filesystem;

// A scratch tree and the current directory to return to:
//   root/fw/nicfw.inf, root/fw/image.bin, root/fw/sub/, root/nicfw.inf/ (a folder)
class StartFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer, which the
        // string's data() gives.
        std::string pattern = (fs::temp_directory_path() / "nicfw-start-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Canonical, so that comparisons with fs::current_path(), which gives the resolved path,
        // still match when the temporary folder is reached through a link.
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "fw" / "sub");
        // A folder named like the description file, to show that such a folder is entered as a
        // folder.
        fs::create_directories(root_ / "odd" / "nicfw.inf");
        std::ofstream(root_ / "fw" / "nicfw.inf") << "NEWVER \"1.05\"\n";
        std::ofstream(root_ / "fw" / "image.bin") << "x";
        fs::current_path(root_);
    }
    void TearDown() override
    {
        // The previous directory comes back before the tree is removed, so the process is never
        // left in a deleted directory.
        fs::current_path(previous_);
        fs::remove_all(root_);
    }

    // Taken when the fixture is built, before SetUp moves the current directory.
    fs::path previous_ = fs::current_path();
    fs::path root_;
};

TEST_F(StartFolderTest, WithoutAnArgumentTheCurrentDirectoryStays)
{
    // An empty argument list is accepted with no message and no change of directory.
    EXPECT_EQ(EnterStartFolder({}), "");
    EXPECT_EQ(fs::current_path(), root_);
}

TEST_F(StartFolderTest, AFolderOrItsDescriptionFileBecomesTheCurrentDirectory)
{
    struct Case {
        std::string argument; // relative ones are taken from root_
        fs::path expected;
    };
    // Relative arguments include a trailing slash and a ".." step through fw/sub, so they are
    // resolved before the test for the description file.
    const std::vector<Case> cases = {
        {(root_ / "fw").string(), root_ / "fw"},
        {(root_ / "fw" / "nicfw.inf").string(), root_ / "fw"},
        {"fw", root_ / "fw"},
        {"fw/", root_ / "fw"},
        {"fw/nicfw.inf", root_ / "fw"},
        {"fw/sub/../nicfw.inf", root_ / "fw"},
        {"odd/nicfw.inf", root_ / "odd" / "nicfw.inf"}, // a folder of that name is still a folder
    };
    for (const Case& c : cases) {
        // A successful case moves the current directory, so each case starts again from root_.
        fs::current_path(root_);
        EXPECT_EQ(EnterStartFolder({c.argument}), "") << c.argument;
        EXPECT_EQ(fs::current_path(), c.expected) << c.argument;
    }
}

TEST_F(StartFolderTest, DescriptionFileInTheCurrentDirectoryKeepsIt)
{
    // A bare "nicfw.inf" has no folder part: the folder it lives in is the current one.
    fs::current_path(root_ / "fw");
    EXPECT_EQ(EnterStartFolder({"nicfw.inf"}), "");
    EXPECT_EQ(fs::current_path(), root_ / "fw");
}

TEST_F(StartFolderTest, AnythingElseIsRefusedAndTheCurrentDirectoryStays)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string refusal;
    };
    const std::string missing = (root_ / "missing").string();
    const std::vector<Case> cases = {
        {{missing}, "Cannot open \"" + missing + "\" as the firmware folder. Exit this utility."},
        {{"fw/image.bin"}, "Cannot open \"fw/image.bin\" as the firmware folder. Exit this utility."},
        {{"fw/NICFW.INF"}, "Cannot open \"fw/NICFW.INF\" as the firmware folder. Exit this utility."},
        {{"missing/nicfw.inf"}, "Cannot open \"missing/nicfw.inf\" as the firmware folder. Exit this utility."},
        {{""}, "Cannot open \"\" as the firmware folder. Exit this utility."},
        {{"fw", "fw/sub"}, "Give one firmware folder or its \"nicfw.inf\" file. Exit this utility."},
    };
    for (const Case& c : cases) {
        fs::current_path(root_);
        // The message quotes the argument as given, not resolved; the name test is case sensitive,
        // so "NICFW.INF" is refused, and two arguments get their own message.
        EXPECT_EQ(EnterStartFolder(c.arguments), c.refusal) << c.refusal;
        EXPECT_EQ(fs::current_path(), root_) << c.refusal;
    }
}

} // namespace
} // namespace nicfw
