#include "FakeFtpServer.h"
#include "ScratchDirectory.h"

#include "support/FakeClock.h"
#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "transfer/Upload.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace nicfw::test {
namespace {

using Event = RecordingDialogHost::Event;
using Kind = RecordingDialogHost::Event::Kind;

// Gives loopback of the private namespace one more address, so that the
// address of the control connection differs from 127.0.0.1 and from
// anything a host-name lookup would give.
bool AddLoopbackAddress(const char* address)
{
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    return fd && ioctl(fd.Get(), SIOCSIFADDR, &request) == 0;
}

constexpr char kCardAddress[] = "10.9.8.7";

// The pauses run on virtual time; the sockets are real.
struct UploadTest : ::testing::Test {
    void SetUp() override
    {
        NICFW_REQUIRE_NETNS(ns);
        ASSERT_TRUE(AddLoopbackAddress(kCardAddress));
        fdsBefore = CountOpenFds();
    }

    // Every descriptor of the client and of the server is closed again.
    void ExpectNoDescriptorLeft(FakeFtpServer& server)
    {
        server.Finish();
        EXPECT_EQ(CountOpenFds(), fdsBefore);
    }

    int Upload(const FirmwareImage& image)
    {
        return UploadFirmware(services, host, kCardAddress, image, limits, dataPorts);
    }

    std::vector<Event::Kind> Kinds() const
    {
        std::vector<Event::Kind> kinds;
        for (const Event& event : host.Events())
            kinds.push_back(event.kind);
        return kinds;
    }

    ScopedNetNamespace ns;
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    RecordingDialogHost host;
    FtpLimits limits{2'000, 2'000};
    DataPortRange dataPorts;
    int fdsBefore = -1;
};

std::string PortLine(const FakeFtpServer& server)
{
    return server.commands.size() > 2 ? server.commands[2] : "";
}

std::vector<std::string> FullSession(const FakeFtpServer& server)
{
    return {"USER (none)\r\n", "TYPE I\r\n", PortLine(server), "STOR tmp.bin\r\n", "QUIT\r\n"};
}

TEST_F(UploadTest, StoresTheImageAsTmpBinWithExactlyTheFiveCommands)
{
    const auto image = ImageBytes(1234);
    FakeFtpBehaviour waitingReplies;
    waitingReplies.replyOnlyToAWaitingClient = true;
    FakeFtpServer server(waitingReplies);
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(image), 1);
    ExpectNoDescriptorLeft(server);

    EXPECT_EQ(server.commands, FullSession(server));
    // Each command waited for one receive of the reply before it.
    EXPECT_EQ(server.commandsBeforeReply, 0);
    // The PORT command names the address this host uses on the control
    // connection, and the port on which the card reached the host.
    EXPECT_EQ(server.clientAddress, kCardAddress);
    EXPECT_EQ(server.portAddress, kCardAddress);
    EXPECT_TRUE(server.dataConnected);
    char expectedPort[64];
    std::snprintf(expectedPort, sizeof expectedPort, "PORT 10,9,8,7,%d,%d\r\n", server.portPort / 256,
                  server.portPort % 256);
    EXPECT_EQ(PortLine(server), expectedPort);
    EXPECT_TRUE(server.dataEnded);
    EXPECT_EQ(server.stored, image);
    EXPECT_TRUE(server.controlEnded);

    // 132 before any command, then 133 up until the end, nothing else.
    EXPECT_EQ(Kinds(), (std::vector<Event::Kind>{Kind::Message, Kind::Open, Kind::Destroy}));
    EXPECT_EQ(host.Shown(), (std::vector<int>{132, 133}));
    EXPECT_EQ(host.lastSent, 1234);
    EXPECT_EQ(host.lastTotal, 1234);
    // Three 100 ms pauses between the steps, 10 ms before each of 5 chunks.
    EXPECT_EQ(pump.waitedMs, 3 * 100 + 5 * 10);
}

TEST_F(UploadTest, AnotherHostThatConnectsFirstGetsNothingAndTheCardGetsTheImage)
{
    const auto image = ImageBytes(28'839);
    FakeFtpBehaviour intruded;
    intruded.intruderAddress = "127.0.0.66";
    FakeFtpServer server(intruded);
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(image), 1);
    ExpectNoDescriptorLeft(server);
    EXPECT_TRUE(server.intruderConnected);
    EXPECT_EQ(server.intruderReceived, 0u);
    EXPECT_EQ(server.stored, image);
    EXPECT_TRUE(server.dataEnded);
    EXPECT_EQ(server.commands, FullSession(server));
}

TEST_F(UploadTest, OnlyStrangersConnectingEndsAtTheAcceptLimit)
{
    FakeFtpBehaviour strangerOnly;
    strangerOnly.intruderAddress = "127.0.0.66";
    strangerOnly.connectBack = false;
    FakeFtpServer server(strangerOnly);
    ASSERT_TRUE(server.Ok());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(ImageBytes(10)), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    ExpectNoDescriptorLeft(server);
    EXPECT_TRUE(server.intruderConnected);
    EXPECT_EQ(server.intruderReceived, 0u);
    // The stranger does not restart the accept's limit.
    EXPECT_GE(took, std::chrono::milliseconds(limits.exchangeMs));
    EXPECT_LT(took, std::chrono::milliseconds(limits.exchangeMs + 1'500));
}

// Another program's listening socket on every address of the host.
UniqueFd Occupy(std::uint16_t port)
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (!fd || bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || listen(fd.Get(), 1) != 0)
        return {};
    return fd;
}

TEST_F(UploadTest, TheListenerTakesTheFirstFreePortOfTheRangeAndPortNamesIt)
{
    dataPorts = {50200, 50202};
    const UniqueFd first = Occupy(50200);
    const UniqueFd second = Occupy(50201);
    ASSERT_TRUE(first && second);
    fdsBefore = CountOpenFds();
    FakeFtpServer server;
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(ImageBytes(700)), 1);
    ExpectNoDescriptorLeft(server);
    EXPECT_EQ(server.commands, FullSession(server));
    EXPECT_EQ(PortLine(server), "PORT 10,9,8,7,196,26\r\n"); // 196 * 256 + 26 = 50202
    EXPECT_EQ(server.stored, ImageBytes(700));
}

TEST_F(UploadTest, EveryPortOfTheRangeTakenFailsBeforePortAsABindFailureDoes)
{
    dataPorts = {50300, 50301};
    const UniqueFd first = Occupy(50300);
    const UniqueFd second = Occupy(50301);
    ASSERT_TRUE(first && second);
    fdsBefore = CountOpenFds();
    FakeFtpServer server;
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(ImageBytes(10)), 0);
    ExpectNoDescriptorLeft(server);
    EXPECT_EQ(server.commands, (std::vector<std::string>{"USER (none)\r\n", "TYPE I\r\n"}));
    EXPECT_FALSE(server.dataConnected);
    EXPECT_EQ(host.Shown(), (std::vector<int>{132, 133}));
}

TEST_F(UploadTest, RemoteNameIsTmpBinWhateverTheImageIsCalled)
{
    ScratchDirectory directory;
    directory.Write("NICFW-2.31.IMG", ImageBytes(10));
    FirmwareImage image;
    ASSERT_EQ(ReadFirmwareImage(host, "NICFW-2.31.IMG", image), 1);
    FakeFtpServer server;
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(Upload(image), 1);
    ExpectNoDescriptorLeft(server);
    ASSERT_EQ(server.commands.size(), 5u);
    EXPECT_EQ(server.commands[3], "STOR tmp.bin\r\n");
    EXPECT_EQ(server.stored, ImageBytes(10));
}

TEST_F(UploadTest, GoesOnWhenDialog133CannotBeOpened)
{
    host.FailOpen(DialogId::Downloading);
    FakeFtpServer server;
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(ImageBytes(400)), 1);
    ExpectNoDescriptorLeft(server);
    EXPECT_EQ(server.stored, ImageBytes(400));
    EXPECT_EQ(Kinds(), (std::vector<Event::Kind>{Kind::Message})) << "nothing to destroy";
}

TEST_F(UploadTest, CancelInDialog132SendsNoCommandAndClosesTheConnection)
{
    host.Answer(DialogId::ConfirmDownload, {2});
    FakeFtpServer server;
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(ImageBytes(10)), 0);
    ExpectNoDescriptorLeft(server);

    EXPECT_TRUE(server.commands.empty());
    EXPECT_TRUE(server.controlEnded);
    EXPECT_EQ(host.Shown(), (std::vector<int>{132}));
}

struct SizeCase {
    std::size_t size;
    int chunks;
};

class UploadSizeTest : public UploadTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(UploadSizeTest, CompletesWithTheBytesStored)
{
    const auto image = ImageBytes(GetParam().size);
    FakeFtpServer server;
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(image), 1);
    ExpectNoDescriptorLeft(server);

    EXPECT_EQ(server.commands, FullSession(server));
    EXPECT_TRUE(server.dataConnected);
    EXPECT_TRUE(server.dataEnded);
    EXPECT_EQ(server.stored, image);
    EXPECT_EQ(pump.waitedMs, 3 * 100 + 10 * GetParam().chunks);
}

// An empty image opens and closes the data connection with one empty send;
// 600 bytes end with the harmless empty send of a file read to its end.
INSTANTIATE_TEST_SUITE_P(Sizes, UploadSizeTest, ::testing::Values(SizeCase{0, 1}, SizeCase{1, 1}, SizeCase{600, 3}));

struct ServerCase {
    const char* label;
    FakeFtpBehaviour behaviour;
    std::vector<int> shown;
    std::size_t commandsReceived;
};

class BadServerTest : public UploadTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(BadServerTest, EndsWithZeroAndClosesEverything)
{
    limits = {2'000, 300};
    FakeFtpServer server(GetParam().behaviour);
    ASSERT_TRUE(server.Ok());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(ImageBytes(700)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "a bounded wait ended it";
    ExpectNoDescriptorLeft(server);

    EXPECT_EQ(host.Shown(), GetParam().shown);
    // Dialog 133, once up, is destroyed again.
    if (GetParam().shown.size() > 1) {
        EXPECT_EQ(host.Events().back().kind, Kind::Destroy);
    }
    EXPECT_EQ(server.commands.size(), GetParam().commandsReceived);
    EXPECT_TRUE(server.stored.empty());
}

FakeFtpBehaviour Silent()
{
    FakeFtpBehaviour b;
    b.silent = true;
    return b;
}

FakeFtpBehaviour ClosesAfterGreeting()
{
    FakeFtpBehaviour b;
    b.closeAfterGreeting = true;
    return b;
}

FakeFtpBehaviour SilentAfterUser()
{
    FakeFtpBehaviour b;
    b.replies["USER"] = "";
    return b;
}

FakeFtpBehaviour NeverConnectsBack()
{
    FakeFtpBehaviour b;
    b.connectBack = false;
    return b;
}

// A server that closes after its greeting takes USER (the send succeeds, the
// receive sees the end or a reset); the next send then fails.
INSTANTIATE_TEST_SUITE_P(Faults, BadServerTest,
                         ::testing::Values(ServerCase{"NeverAnswers", Silent(), {}, 0},
                                           ServerCase{"ClosesAfterGreeting", ClosesAfterGreeting(), {132, 133}, 0},
                                           ServerCase{"SilentAfterUser", SilentAfterUser(), {132, 133}, 1},
                                           ServerCase{"NeverConnectsBack", NeverConnectsBack(), {132, 133}, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ChattyCase {
    const char* label;
    FakeFtpBehaviour behaviour;
};

void PrintTo(const ChattyCase& c, std::ostream* os) { *os << c.label; }

class ChattyServerTest : public UploadTest, public ::testing::WithParamInterface<ChattyCase> {};

TEST_P(ChattyServerTest, SessionStillCompletes)
{
    const auto image = ImageBytes(900);
    FakeFtpServer server(GetParam().behaviour);
    ASSERT_TRUE(server.Ok());

    EXPECT_EQ(Upload(image), 1);
    ExpectNoDescriptorLeft(server);

    // The client reads one reply per command, so it closes with part of these
    // replies unread; the kernel then resets the connection, which may take
    // the QUIT line with it before the server reads it. Everything before
    // QUIT must have arrived.
    auto expected = FullSession(server);
    if (server.commands.size() + 1 == expected.size())
        expected.pop_back();
    EXPECT_EQ(server.commands, expected);
    EXPECT_EQ(server.stored, image);
}

FakeFtpBehaviour TwoRepliesAtOnce()
{
    FakeFtpBehaviour b;
    b.greeting = "220 card ready\r\n220 still ready\r\n";
    b.replies["USER"] = "331 Password required\r\n230 Logged in anyway\r\n";
    return b;
}

FakeFtpBehaviour LongReplies()
{
    FakeFtpBehaviour b;
    b.greeting = "220-" + std::string(150, 'g') + "\r\n220 ready\r\n";
    b.replies["TYPE"] = "200-" + std::string(250, 't') + "\r\n200 Type set to I\r\n";
    return b;
}

INSTANTIATE_TEST_SUITE_P(Replies, ChattyServerTest,
                         ::testing::Values(ChattyCase{"TwoRepliesAtOnce", TwoRepliesAtOnce()},
                                           ChattyCase{"LongReplies", LongReplies()}),
                         [](const auto& info) { return std::string(info.param.label); });

// Once the data connection has carried the whole image and closed, the card
// has it: a card that restarts at once and takes the QUIT exchange with it
// still counts as stored, so that its settings are brought back.
TEST_F(UploadTest, AResetAfterTheWholeImageCountsAsStoredAndOneBeforeDoesNot)
{
    struct Case {
        const char* label;
        bool resetOnStore;
        bool resetAfterData;
        int result;
        std::size_t storedBytes;
    };
    const Case cases[] = {
        {"reset before the data", true, false, 0, 0},
        {"reset after the data", false, true, 1, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFtpBehaviour behaviour;
        behaviour.resetOnStore = c.resetOnStore;
        behaviour.resetAfterData = c.resetAfterData;
        FakeFtpServer server(behaviour);
        ASSERT_TRUE(server.Ok());
        EXPECT_EQ(Upload(ImageBytes(900)), c.result);
        ExpectNoDescriptorLeft(server);
        EXPECT_EQ(server.stored.size(), c.storedBytes);
        EXPECT_EQ(host.Events().back().kind, Kind::Destroy) << "dialog 133 is gone again";
    }
}

TEST_F(UploadTest, NoServerFailsBeforeAnyDialog)
{
    EXPECT_EQ(Upload(ImageBytes(10)), 0);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

TEST_F(UploadTest, ConnectThatGetsNoAnswerEndsAtItsLimit)
{
    // A listener with a full backlog drops further SYNs: the connect hangs.
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(21);
    inet_pton(AF_INET, kCardAddress, &address.sin_addr);
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 0), 0);
    UniqueFd filler(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    limits = {300, 2'000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(ImageBytes(10)), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(host.Events().empty());
    filler.Reset();
    listener.Reset();
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

TEST_F(UploadTest, AddressThatIsNotDottedDecimalFails)
{
    EXPECT_EQ(UploadFirmware(services, host, "card.local", ImageBytes(10), limits), 0);
    EXPECT_TRUE(host.Events().empty());
    EXPECT_EQ(CountOpenFds(), fdsBefore);
}

} // namespace
} // namespace nicfw::test
