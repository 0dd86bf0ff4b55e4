#include "ScratchDirectory.h"

#include "support/FakeClock.h"
#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "transfer/Upload.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace nicfw::test {
namespace {

using Event = RecordingDialogHost::Event;

// A SOCK_SEQPACKET pair keeps the boundary of every send, the empty one
// included, so the test sees the chunks exactly as they were sent.
struct WriteDataChannelTest : ::testing::Test {
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        sender.Reset(ends[0]);
        receiver.Reset(ends[1]);
    }

    // Every message sent so far, by size, and their bytes joined.
    std::vector<std::size_t> Chunks(std::vector<std::uint8_t>* joined = nullptr)
    {
        std::vector<std::size_t> sizes;
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t got = recv(receiver.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0)
                break;
            sizes.push_back(static_cast<std::size_t>(got));
            if (joined)
                joined->insert(joined->end(), buffer, buffer + got);
        }
        return sizes;
    }

    ScratchDirectory directory;
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    RecordingDialogHost host;
    UniqueFd sender;
    UniqueFd receiver;
};

struct ChunkCase {
    std::size_t size;
    std::vector<std::size_t> chunks;
};

class ChunkingTest : public WriteDataChannelTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkingTest, SendsThreeHundredByteChunksEachAfterATenMsPause)
{
    const ChunkCase& c = GetParam();
    const auto image = ImageBytes(c.size);
    directory.Write("fw.bin", image);

    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), "fw.bin"), 1);

    std::vector<std::uint8_t> received;
    EXPECT_EQ(Chunks(&received), c.chunks);
    EXPECT_EQ(received, image);
    EXPECT_EQ(pump.waitedMs, 10 * static_cast<std::int64_t>(c.chunks.size()));
    EXPECT_EQ(host.lastSent, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(host.lastTotal, static_cast<std::int64_t>(c.size));
    EXPECT_TRUE(host.Events().empty()) << "no message box on success";
}

// A read that ends exactly on the end of the file is followed by one more
// read of 0 bytes, whose empty send is made.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkingTest,
                         ::testing::Values(ChunkCase{0, {0}}, ChunkCase{1, {1}}, ChunkCase{299, {299}},
                                           ChunkCase{300, {300, 0}}, ChunkCase{600, {300, 300, 0}},
                                           ChunkCase{601, {300, 300, 1}}, ChunkCase{1000, {300, 300, 300, 100}}));

struct RefusedName {
    const char* label;
    const char* name;
};

class MissingImageTest : public WriteDataChannelTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(MissingImageTest, ShowsCannotFindAndSendsNothing)
{
    // Something readable exists outside the current directory and behind a
    // symbolic link; neither may be reached through the name.
    directory.Write("real.bin", ImageBytes(50));
    std::filesystem::create_directory(directory.Path() / "sub");
    directory.Write("sub/inner.bin", ImageBytes(50));
    std::filesystem::create_symlink("real.bin", directory.Path() / "link.bin");

    const char* name = GetParam().name;
    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), name), 0);

    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].kind, Event::Box);
    EXPECT_EQ(host.Events()[0].text, std::string("Error: Cannot find \"") + name + "\" file.");
    EXPECT_TRUE(Chunks().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, MissingImageTest,
                         ::testing::Values(RefusedName{"Absent", "fw.bin"}, RefusedName{"Empty", ""},
                                           RefusedName{"InSubdirectory", "sub/inner.bin"},
                                           RefusedName{"SymbolicLink", "link.bin"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriteDataChannelTest, ReadErrorShowsInfoAndCountsAsComplete)
{
    // Reading a directory fails like a failing disk would.
    std::filesystem::create_directory(directory.Path() / "fw.bin");

    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), "fw.bin"), 1);

    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].kind, Event::Box);
    EXPECT_EQ(host.Events()[0].text, "Info: fread() returned error");
    EXPECT_TRUE(Chunks().empty());
}

TEST_F(WriteDataChannelTest, SendFailureGivesZeroWithoutMessage)
{
    directory.Write("fw.bin", ImageBytes(900));
    receiver.Reset(); // the card went away

    const int before = CountOpenFds();
    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), "fw.bin"), 0);
    EXPECT_EQ(CountOpenFds(), before) << "the image file is closed";
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(host.lastSent, 0);
}

TEST_F(WriteDataChannelTest, ClosesTheImageOnEveryPath)
{
    directory.Write("fw.bin", ImageBytes(700));
    std::filesystem::create_directory(directory.Path() / "dir.bin");
    const int before = CountOpenFds();
    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), "fw.bin"), 1);
    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), "dir.bin"), 1);
    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), "none.bin"), 0);
    EXPECT_EQ(CountOpenFds(), before);
}

} // namespace
} // namespace nicfw::test
