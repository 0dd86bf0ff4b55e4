// The --trace file: how it is created, what it holds of datagrams, TCP
// connections and notes, and the window's option.
#include "Endpoint.h"

#include "platform/UdpSocket.h"
#include "protocol/DatagramSecrets.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngReader.h"
#include "trace/TraceFile.h"
#include "trace/TraceOption.h"
#include "transfer/ScratchDirectory.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Microseconds that go up by one per call.
TraceFile::MicrosecondClock Counting()
{
    return [now = std::int64_t{1'000'000}]() mutable { return now++; };
}

std::vector<trace::ParsedPacket> PacketsOf(const pcapng::Capture& capture)
{
    std::vector<trace::ParsedPacket> packets;
    for (const auto& packet : capture.packets)
        packets.push_back(trace::ParseIpv4Packet(packet.data).value_or(trace::ParsedPacket{}));
    return packets;
}

TEST(TraceFile, IsPrivateAndReplacesASymlinkAtItsNameWithoutFollowingIt)
{
    ScratchDirectory scratch;
    const auto victim = scratch.Path() / "victim";
    std::ofstream(victim) << "keep me";
    const auto name = scratch.Path() / "trace.pcapng";
    std::filesystem::create_symlink(victim, name);

    std::string error;
    auto trace = TraceFile::Create(name.string(), error);
    ASSERT_TRUE(trace) << error;
    trace.reset();

    EXPECT_FALSE(std::filesystem::is_symlink(name));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    struct stat facts{};
    ASSERT_EQ(::stat(name.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    EXPECT_EQ(pcapng::ReadPcapngFile(name.string()).error, "");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 2);

    EXPECT_FALSE(TraceFile::Create((scratch.Path() / "no" / "such" / "folder").string(), error));
    EXPECT_NE(error, "");
}

TEST(TraceFile, TcpConnectionsGetAHandshakeSequenceNumbersThatAddUpAndFins)
{
    // A real connection on loopback, so the trace reads its ends from the sockets.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in any = End("127.0.0.1", 0);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    socklen_t length = sizeof any;
    ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&any), &length);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

    ScratchDirectory scratch;
    const std::string path = (scratch.Path() / "t.pcapng").string();
    std::string error;
    auto trace = TraceFile::Create(path, error, Counting());
    ASSERT_TRUE(trace) << error;
    trace->StreamOpened(client.Get(), true);
    trace->Note("dialog 132");
    const std::string command = "USER (none)\r\n";
    trace->StreamSent(client.Get(), {reinterpret_cast<const std::uint8_t*>(command.data()), command.size()});
    const Bytes reply(3000, 'r'); // more than one segment
    trace->StreamReceived(client.Get(), reply);
    trace->StreamReceived(client.Get(), {});
    trace->StreamClosed(client.Get());
    trace->Note("dialog 1 opened");
    trace->Close();

    const pcapng::Capture capture = pcapng::ReadPcapngFile(path);
    ASSERT_EQ(capture.error, "");
    const auto packets = PacketsOf(capture);
    ASSERT_EQ(packets.size(), 9u);
    const std::vector<std::uint8_t> flags = {
        trace::kTcpSyn, trace::kTcpSyn | trace::kTcpAck, trace::kTcpAck,
        trace::kTcpPsh | trace::kTcpAck, trace::kTcpPsh | trace::kTcpAck, trace::kTcpPsh | trace::kTcpAck,
        trace::kTcpPsh | trace::kTcpAck, trace::kTcpFin | trace::kTcpAck, trace::kTcpFin | trace::kTcpAck};
    const std::vector<bool> fromClient = {true, false, true, true, false, false, false, false, true};
    const std::uint32_t clientIsn = packets[0].tcp.seq;
    const std::uint32_t serverIsn = packets[1].tcp.seq;
    std::uint32_t clientNext = clientIsn, serverNext = serverIsn;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].tcp.flags, flags[i]);
        EXPECT_EQ(packets[i].sourcePort == ntohs(any.sin_port), !fromClient[i]);
        std::uint32_t& next = fromClient[i] ? clientNext : serverNext;
        EXPECT_EQ(packets[i].tcp.seq, next);
        if ((flags[i] & trace::kTcpAck) != 0) {
            EXPECT_EQ(packets[i].tcp.ack, fromClient[i] ? serverNext : clientNext);
        }
        next += static_cast<std::uint32_t>(packets[i].payload.size())
            + ((flags[i] & (trace::kTcpSyn | trace::kTcpFin)) != 0 ? 1 : 0);
    }
    EXPECT_EQ(std::string(packets[3].payload.begin(), packets[3].payload.end()), command);
    EXPECT_EQ(packets[4].payload.size() + packets[5].payload.size() + packets[6].payload.size(), reply.size());
    // A note goes on the next packet; one left at the end on the last.
    EXPECT_EQ(capture.packets[3].comments, std::vector<std::string>{"dialog 132"});
    EXPECT_EQ(capture.packets[8].comments, std::vector<std::string>{"dialog 1 opened"});
    for (std::size_t i : {0u, 1u, 2u, 4u, 7u})
        EXPECT_TRUE(capture.packets[i].comments.empty());
}

TEST(TraceFile, NotesOfARunThatSentNothingGoOnTheSectionHeader)
{
    ScratchDirectory scratch;
    const std::string path = (scratch.Path() / "t.pcapng").string();
    std::string error;
    auto trace = TraceFile::Create(path, error);
    ASSERT_TRUE(trace) << error;
    trace->Note("message box \"Route Helper\": refused");
    trace.reset();
    const Bytes file = ReadFileBytes(path);
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("message box \"Route Helper\": refused"), std::string::npos);
    EXPECT_EQ(pcapng::ReadPcapngFile(path).error, "");
}

TEST(TraceFile, DatagramsOfAUdpSocketHaveTheirRealEndsAndTheSecretMasked)
{
    ScratchDirectory scratch;
    const std::string path = (scratch.Path() / "t.pcapng").string();
    std::string error;
    auto trace = TraceFile::Create(path, error);
    ASSERT_TRUE(trace) << error;

    // A settings write whose item 0x17 holds a secret, sent to a socket of this test on loopback.
    const Bytes secret = {0x17, 4, 's', 'e', 'c', 'r'};
    Bytes write = {0x21, 0x03, 'H', 'B', 'M', 0x02, 0x01, 4, 127, 0, 0, 1};
    write.insert(write.end(), secret.begin(), secret.end());
    UdpSocket sender("test", 0, FindSecretItems, trace.get());
    UdpSocket receiver("test", 0, FindSecretItems, trace.get());
    ASSERT_TRUE(sender.Ok() && receiver.Ok());
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(receiver.Fd(), reinterpret_cast<sockaddr*>(&bound), &length);
    ASSERT_TRUE(sender.SendTo("127.0.0.1", ntohs(bound.sin_port), write.data(), write.size()));
    std::uint8_t buffer[64];
    long got = -1;
    for (int i = 0; i < 100 && got < 0; ++i) {
        pollfd readable{receiver.Fd(), POLLIN, 0};
        ::poll(&readable, 1, 50);
        got = receiver.Receive(buffer, sizeof buffer);
    }
    ASSERT_EQ(got, static_cast<long>(write.size()));
    EXPECT_TRUE(std::equal(write.begin(), write.end(), buffer)) << "the socket's own bytes stay as sent";
    trace.reset();

    const pcapng::Capture capture = pcapng::ReadPcapngFile(path);
    ASSERT_EQ(capture.error, "");
    const auto packets = PacketsOf(capture);
    ASSERT_EQ(packets.size(), 2u);
    Bytes masked = write;
    std::fill(masked.end() - 4, masked.end(), '*');
    for (const auto& packet : packets) {
        EXPECT_EQ(packet.payload, masked);
        EXPECT_EQ(trace::AddressText(packet.source), "127.0.0.1");
        EXPECT_EQ(trace::AddressText(packet.destination), "127.0.0.1");
        EXPECT_EQ(packet.destinationPort, ntohs(bound.sin_port));
        EXPECT_NE(packet.sourcePort, 0);
    }
    const Bytes file = ReadFileBytes(path);
    EXPECT_EQ(std::string(file.begin(), file.end()).find("secr"), std::string::npos);
}

struct OptionCase {
    std::vector<std::string> arguments;
    const char* environment;
    std::string path;
    std::vector<std::string> left;
    bool error;
};

TEST(TraceOption, IsTakenOutOfTheWindowsArguments)
{
    const std::vector<OptionCase> cases = {
        {{}, nullptr, "", {}, false},
        {{"/srv/fw"}, "env.pcapng", "env.pcapng", {"/srv/fw"}, false},
        {{"--trace", "a.pcapng", "/srv/fw"}, "env.pcapng", "a.pcapng", {"/srv/fw"}, false},
        {{"/srv/fw", "--trace=b.pcapng"}, nullptr, "b.pcapng", {"/srv/fw"}, false},
        {{"--trace"}, nullptr, "", {}, true},
        {{"--trace="}, nullptr, "", {}, true},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        const TraceRequest request = TakeTraceOption(arguments, c.environment);
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        EXPECT_EQ(!request.error.empty(), c.error);
        if (!c.error) {
            EXPECT_EQ(request.path, c.path);
            EXPECT_EQ(arguments, c.left);
        }
    }
}

} // namespace
} // namespace nicfw::test
