#include "ScratchDirectory.h"

#include "support/FakeClock.h"
#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "platform/UniqueFd.h"
#include "transfer/Upload.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>


namespace nicfw::test {
namespace {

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

    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), image), 1);

    std::vector<std::uint8_t> received;
    EXPECT_EQ(Chunks(&received), c.chunks);
    EXPECT_EQ(received, image);
    EXPECT_EQ(pump.waitedMs, 10 * static_cast<std::int64_t>(c.chunks.size()));
    EXPECT_EQ(host.lastSent, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(host.lastTotal, static_cast<std::int64_t>(c.size));
    EXPECT_TRUE(host.Events().empty()) << "no message box on success";
}

// As reading a file would: a chunk that ends exactly on the end of the image
// is followed by the empty send of the read that meets the end.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkingTest,
                         ::testing::Values(ChunkCase{0, {0}}, ChunkCase{1, {1}}, ChunkCase{299, {299}},
                                           ChunkCase{300, {300, 0}}, ChunkCase{600, {300, 300, 0}},
                                           ChunkCase{601, {300, 300, 1}}, ChunkCase{1000, {300, 300, 300, 100}}));

TEST_F(WriteDataChannelTest, SendFailureGivesZeroWithoutMessage)
{
    receiver.Reset(); // the card went away

    EXPECT_EQ(WriteDataChannel(services, host, sender.Get(), ImageBytes(900)), 0);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(host.lastSent, 0);
}

} // namespace
} // namespace nicfw::test
