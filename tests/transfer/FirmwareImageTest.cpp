#include "ScratchDirectory.h"

#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "support/WithoutPermissionOverride.h"
#include "transfer/Upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace nicfw::test {
namespace {

using Event = RecordingDialogHost::Event;

TEST(ReadFirmwareImage, ReadsTheWholeFileWithoutAMessage)
{
    ScratchDirectory directory;
    // Larger than one read, of an odd length.
    const auto bytes = ImageBytes(200'001);
    directory.Write("fw.bin", bytes);
    RecordingDialogHost host;
    FirmwareImage image;
    const int fds = CountOpenFds();

    EXPECT_EQ(ReadFirmwareImage(host, "fw.bin", image), 1);
    EXPECT_EQ(image, bytes);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(CountOpenFds(), fds);
}

struct RefusedImage {
    const char* label;
    const char* name;
    // Makes the entry `name` in the current directory.
    std::function<void(const ScratchDirectory&)> make;
};

// Each is refused with the message that a missing file gets, and nothing of
// it is kept. A readable file exists beside each, behind the link and in the
// subfolder, so a refusal is not simply "nothing there".
TEST(ReadFirmwareImage, RefusesWhatIsNoRegularReadableNonEmptyFileHere)
{
    const RefusedImage cases[] = {
        {"absent", "fw.bin", [](const ScratchDirectory&) {}},
        {"empty name", "", [](const ScratchDirectory&) {}},
        {"in a subfolder", "sub/inner.bin", [](const ScratchDirectory&) {}},
        {"symbolic link", "link.bin",
         [](const ScratchDirectory& d) { std::filesystem::create_symlink("real.bin", d.Path() / "link.bin"); }},
        {"empty", "empty.bin", [](const ScratchDirectory& d) { d.Write("empty.bin", {}); }},
        {"folder", "dir.bin",
         [](const ScratchDirectory& d) { std::filesystem::create_directory(d.Path() / "dir.bin"); }},
        // Opening it must not wait for a writer.
        {"FIFO", "fifo.bin",
         [](const ScratchDirectory& d) { ASSERT_EQ(mkfifo((d.Path() / "fifo.bin").c_str(), 0600), 0); }},
        {"unreadable", "locked.bin",
         [](const ScratchDirectory& d) {
             d.Write("locked.bin", ImageBytes(50));
             std::filesystem::permissions(d.Path() / "locked.bin", std::filesystem::perms::none);
         }},
    };
    for (const RefusedImage& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory directory;
        directory.Write("real.bin", ImageBytes(50));
        std::filesystem::create_directory(directory.Path() / "sub");
        directory.Write("sub/inner.bin", ImageBytes(50));
        c.make(directory);
        WithoutPermissionOverride plainUser;
        ASSERT_TRUE(plainUser.Ok());
        RecordingDialogHost host;
        FirmwareImage image = ImageBytes(10); // left over from before: must not survive
        const int fds = CountOpenFds();

        EXPECT_EQ(ReadFirmwareImage(host, c.name, image), 0);
        EXPECT_TRUE(image.empty());
        ASSERT_EQ(host.Events().size(), 1u);
        EXPECT_EQ(host.Events()[0].kind, Event::Box);
        EXPECT_EQ(host.Events()[0].text, std::string("Error: Cannot find \"") + c.name + "\" file.");
        EXPECT_EQ(CountOpenFds(), fds);
    }
}

TEST(ReadFirmwareImage, RefusesADevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    ScratchDirectory directory;
    // The zero device: an endless image, were it read.
    ASSERT_EQ(mknod((directory.Path() / "dev.bin").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
    RecordingDialogHost host;
    FirmwareImage image;
    EXPECT_EQ(ReadFirmwareImage(host, "dev.bin", image), 0);
    EXPECT_TRUE(image.empty());
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].text, "Error: Cannot find \"dev.bin\" file.");
}

} // namespace
} // namespace nicfw::test
