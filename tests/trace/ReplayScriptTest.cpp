// What the simulated card takes from a trace to replay it, and the order in
// which it answers.
#include "Endpoint.h"

#include "Replay.h"
#include "ReplayScript.h"
#include "protocol/FakeCard.h"
#include "support/Lab.h"
#include "trace/Ipv4Packet.h"
#include "trace/PcapngWriter.h"
#include "transfer/ScratchDirectory.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace nicfw::test {
namespace {

using cardsim::FtpStep;

const cardsim::Mac kCardMac = {0x02, 0x00, 0x00, 0x12, 0x34, 0x56};
const Bytes kQuery = {0x21, 0x03, 'H', 'B', 'M', 0x01, 0x00};

in_addr Address(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

// A capture built packet by packet, a millisecond apart unless told.
class CaptureBuilder {
public:
    CaptureBuilder& Udp(const char* from, std::uint16_t fromPort, const char* to, std::uint16_t toPort,
                        const Bytes& payload, std::int64_t afterMs = 1)
    {
        return Add(trace::BuildUdpPacket(End(from, fromPort), End(to, toPort), payload, payload.size(), 0), afterMs);
    }
    CaptureBuilder& Request(const char* to, const Bytes& payload, std::int64_t afterMs = 1)
    {
        return Udp("10.77.0.1", 8451, to, 8450, payload, afterMs);
    }
    CaptureBuilder& Reply(const char* from, const Bytes& payload, std::int64_t afterMs = 1)
    {
        return Udp(from, 8450, "10.77.0.1", 8451, payload, afterMs);
    }
    CaptureBuilder& Tcp(bool fromCard, std::uint16_t cardPort, std::uint8_t flags, const std::string& payload = {})
    {
        const sockaddr_in card = End("10.77.1.20", cardPort);
        const sockaddr_in host = End("10.77.0.1", cardPort == 21 ? 40000 : 40001);
        return Add(trace::BuildTcpPacket(fromCard ? card : host, fromCard ? host : card, {0, 0, flags},
                                         Bytes(payload.begin(), payload.end()), 0),
                   1);
    }
    const pcapng::Capture& Capture() const { return capture_; }

private:
    CaptureBuilder& Add(Bytes packet, std::int64_t afterMs)
    {
        now_ += afterMs * 1000;
        pcapng::CapturedPacket captured;
        captured.microseconds = now_;
        captured.originalLength = packet.size();
        captured.data = std::move(packet);
        capture_.packets.push_back(std::move(captured));
        return *this;
    }

    pcapng::Capture capture_;
    std::int64_t now_ = 1'000'000'000;
};

Bytes OfficeReply(const char* name = "OFFICE-LASER")
{
    return ReplyBuilder().Mac(kCardMac).Ip(10, 77, 1, 20).Name(name).Version("1.02").End();
}

Bytes OtherCardReply()
{
    return ReplyBuilder().Mac({0x02, 0, 0, 0xab, 0xcd, 0x01}).Ip(10, 77, 1, 30).Name("OTHER").End();
}

TEST(ReplayScript, TakesTheCardsExchangesAndLeavesOutWhatItNeverSaw)
{
    const Bytes write = {0x21, 0x03, 'H', 'B', 'M', 0x02, 0x17, 3, 's', 'e', 'c'};
    CaptureBuilder capture;
    capture.Request("255.255.255.255", kQuery)
        .Reply("10.77.1.30", OtherCardReply(), 3)
        .Reply("10.77.1.20", OfficeReply(), 5)
        .Request("10.77.1.30", kQuery)          // another card's
        .Reply("10.77.1.30", OtherCardReply())
        .Request("10.77.1.20", write)           // the reset: no answer
        .Request("10.77.1.20", kQuery)          // restarting: never seen
        .Request("10.77.1.20", kQuery, 1000)    // never seen
        .Request("10.77.1.20", kQuery, 1000)
        .Reply("10.77.1.20", OfficeReply("BACK"), 2)
        .Request("10.77.1.20", kQuery, 1000)    // unanswered at the end: kept
        .Request("255.255.255.255", kQuery);

    std::string error;
    const auto script = cardsim::BuildReplayScript(capture.Capture(), kCardMac, error);
    ASSERT_TRUE(script) << error;
    EXPECT_STREQ(script->bootSettings.cardName, "OFFICE-LASER");
    const auto& exchanges = script->exchanges;
    ASSERT_EQ(exchanges.size(), 5u);
    EXPECT_EQ(exchanges[0].destination.s_addr, Address("255.255.255.255").s_addr);
    ASSERT_EQ(exchanges[0].answer.size(), 1u);
    EXPECT_EQ(exchanges[0].answer[0].bytes, OfficeReply());
    EXPECT_EQ(exchanges[0].answer[0].delayMs, 8) << "from the request, the other card's reply between";
    // The secret of the recorded write is masked, as a replayed request will be.
    EXPECT_EQ(exchanges[1].request, (Bytes{0x21, 0x03, 'H', 'B', 'M', 0x02, 0x17, 3, '*', '*', '*'}));
    EXPECT_TRUE(exchanges[1].answer.empty());
    // Silent a second after the write, back two seconds after it: the
    // card's own restart where it fits, else the nearest that does.
    EXPECT_EQ(exchanges[1].silentAtMs, 1001);
    EXPECT_EQ(exchanges[1].backByMs, 2001);
    EXPECT_EQ(cardsim::RestartSilenceMs(exchanges[1], 1500), 1500);
    EXPECT_EQ(cardsim::RestartSilenceMs(exchanges[1], 1000), 1101);
    EXPECT_EQ(cardsim::RestartSilenceMs(exchanges[1], 9000), 1901);
    ASSERT_EQ(exchanges[2].answer.size(), 1u);
    EXPECT_EQ(exchanges[2].answer[0].bytes, OfficeReply("BACK"));
    EXPECT_EQ(exchanges[2].answer[0].delayMs, 2);
    EXPECT_EQ(exchanges[3].destination.s_addr, Address("10.77.1.20").s_addr);
    EXPECT_TRUE(exchanges[3].answer.empty());
    EXPECT_TRUE(exchanges[4].answer.empty());
}

TEST(ReplayScript, FtpRepliesFollowTheirCommandsAndTheTransfersEnd)
{
    CaptureBuilder capture;
    capture.Reply("10.77.1.20", OfficeReply())
        .Tcp(false, 21, trace::kTcpSyn)
        .Tcp(true, 21, trace::kTcpSyn | trace::kTcpAck)
        .Tcp(false, 21, trace::kTcpAck)
        .Tcp(true, 21, trace::kTcpPsh | trace::kTcpAck, "220 ready\r\n")
        .Tcp(false, 21, trace::kTcpPsh | trace::kTcpAck, "USER (none)\r\nTY")
        .Tcp(true, 21, trace::kTcpPsh | trace::kTcpAck, "230 in\r\n")
        .Tcp(false, 21, trace::kTcpPsh | trace::kTcpAck, "PE I\r\n")
        .Tcp(false, 21, trace::kTcpPsh | trace::kTcpAck, "STOR tmp.bin\r\n")
        .Tcp(true, 21, trace::kTcpPsh | trace::kTcpAck, "150 go\r\n")
        .Tcp(true, 20, trace::kTcpSyn)
        .Tcp(false, 20, trace::kTcpPsh | trace::kTcpAck, "NICFW-IMAGE")
        .Tcp(false, 20, trace::kTcpFin | trace::kTcpAck)
        .Tcp(false, 21, trace::kTcpPsh | trace::kTcpAck, "QUIT\r\n")
        .Tcp(true, 21, trace::kTcpPsh | trace::kTcpAck, "226 done\r\n221 bye\r\n");

    std::string error;
    const auto script = cardsim::BuildReplayScript(capture.Capture(), kCardMac, error);
    ASSERT_TRUE(script) << error;
    using T = FtpStep::Trigger;
    const std::vector<std::tuple<T, std::string, std::string>> expected = {
        {T::Greeting, "", "220 ready\r\n"}, {T::Command, "USER (none)\r\n", "230 in\r\n"},
        {T::Command, "TYPE I\r\n", ""},     {T::Command, "STOR tmp.bin\r\n", "150 go\r\n"},
        {T::TransferEnd, "", ""},           {T::Command, "QUIT\r\n", "226 done\r\n221 bye\r\n"}};
    ASSERT_EQ(script->ftp.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(script->ftp[i].trigger, std::get<0>(expected[i]));
        EXPECT_EQ(script->ftp[i].command, std::get<1>(expected[i]));
        EXPECT_EQ(script->ftp[i].reply, std::get<2>(expected[i]));
    }
}

TEST(ReplayScript, RefusesATraceWithoutTheCardOrItsProtocol)
{
    std::string error;
    CaptureBuilder dns;
    dns.Udp("10.77.0.1", 5353, "224.0.0.251", 5353, Bytes(20, 0));
    EXPECT_FALSE(cardsim::BuildReplayScript(dns.Capture(), kCardMac, error));
    EXPECT_NE(error.find("no datagram of the card protocol"), std::string::npos) << error;

    CaptureBuilder other;
    other.Request("255.255.255.255", kQuery).Reply("10.77.1.30", OtherCardReply());
    EXPECT_FALSE(cardsim::BuildReplayScript(other.Capture(), kCardMac, error));
    EXPECT_NE(error.find("no reply of the card 02:00:00:12:34:56"), std::string::npos) << error;

    pcapng::Capture broken;
    broken.error = "block at offset 64: truncated";
    EXPECT_FALSE(cardsim::BuildReplayScript(broken, kCardMac, error));
    EXPECT_EQ(error, "block at offset 64: truncated");
}

TEST(Replay, AnswersInTheRecordedOrderRepeatsAPollAndSkipsWhatTheCardNeverSaw)
{
    cardsim::ReplayScript script;
    const auto exchange = [](const char* to, Bytes request, Bytes answer) {
        cardsim::ReplayExchange e;
        e.destination = Address(to);
        e.request = std::move(request);
        if (!answer.empty())
            e.answer.push_back({0, std::move(answer), Address(to)});
        return e;
    };
    const Bytes write = {0x21, 0x03, 'H', 'B', 'M', 0x02};
    script.exchanges = {exchange("255.255.255.255", kQuery, {1}), exchange("11.22.33.44", kQuery, {}),
                        exchange("10.77.1.20", kQuery, {2}), exchange("10.77.1.20", write, {}),
                        exchange("10.77.1.20", kQuery, {}), exchange("255.255.255.255", kQuery, {3})};
    cardsim::Replay replay(script);

    struct Step {
        const char* to;
        Bytes request;
        int answer;   // first answer byte, 0 for none, -1 for a divergence
        std::size_t skipped;
    };
    const std::vector<Step> steps = {
        {"255.255.255.255", kQuery, 1, 0},
        {"10.77.1.20", kQuery, 2, 1},      // the query at 11.22.33.44 never reached it
        {"10.77.1.20", {0x21, 0x03, 'H', 'B', 'M', 0x02, 0x07}, -1, 0},  // not in the trace
        {"10.77.1.20", write, 0, 0},
        {"10.77.1.20", kQuery, 0, 0},      // unanswered in the trace
        {"10.77.1.20", kQuery, 0, 0},      // asked again: the same silence
        {"255.255.255.255", kQuery, 3, 0},
        {"255.255.255.255", kQuery, 3, 0},
        {"10.77.1.20", write, -1, 0},      // behind the end of the trace
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const cardsim::ReplayExchange* answer = replay.Answer(Address(steps[i].to), steps[i].request);
        if (steps[i].answer < 0) {
            EXPECT_EQ(answer, nullptr);
            continue;
        }
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->answer.empty() ? 0 : answer->answer[0].bytes[0], steps[i].answer);
        EXPECT_EQ(replay.Skipped(), steps[i].skipped);
    }
}

TEST(Replay, FtpStepsAreTakenInOrderAndAPortCommandMatchesAnyAddress)
{
    cardsim::ReplayScript script;
    script.ftp = {{FtpStep::Trigger::Greeting, "", "220 a\r\n"},
                  {FtpStep::Trigger::Command, "PORT 10,77,0,1,200,1\r\n", "200 b\r\n"},
                  {FtpStep::Trigger::Command, "STOR tmp.bin\r\n", "150 c\r\n"},
                  {FtpStep::Trigger::TransferEnd, "", "226 d\r\n"},
                  {FtpStep::Trigger::Greeting, "", ""}};
    cardsim::Replay replay(script);
    EXPECT_EQ(replay.FtpGreeting(), "220 a\r\n");
    EXPECT_EQ(replay.FtpReply("PORT 10,77,0,1,150,7\r\n"), "200 b\r\n");
    EXPECT_EQ(replay.FtpReply("STOR other.bin\r\n"), std::nullopt);
    EXPECT_EQ(replay.FtpReply("STOR tmp.bin\r\n"), "150 c\r\n");
    EXPECT_EQ(replay.FtpReply("QUIT\r\n"), std::nullopt) << "the transfer's end comes first";
    // A new connection starts the next recorded session: a silent server.
    EXPECT_EQ(replay.FtpGreeting(), "");
    EXPECT_EQ(replay.FtpGreeting(), std::nullopt);
}

// The simulated card itself refuses what it cannot replay, before it
// touches any address, and says why in its log.
TEST(Replay, TheCardRefusesATraceItCannotReplayWithTheReason)
{
    ScratchDirectory scratch;
    const auto config = scratch.Path() / "card.conf";
    std::ofstream(config) << "name=OFFICE-LASER\nip=10.77.1.20\nmask=255.255.0.0\nmac=02:00:00:12:34:56\n";
    const std::vector<std::pair<std::string, std::string>> traces = {
        {"text.pcapng", "not a pcapng file"},
        {"cut.pcapng", "truncated"},
    };
    std::ofstream(scratch.Path() / "text.pcapng") << "GET / HTTP/1.1\r\n\r\n";
    const Bytes header = pcapng::SectionHeaderBlock("cut");
    std::ofstream(scratch.Path() / "cut.pcapng", std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size() - 6));
    for (const auto& [name, reason] : traces) {
        SCOPED_TRACE(name);
        const auto log = scratch.Path() / (name + ".log");
        const int status = RunProgram({Lab::CardsimPath(), "--config", config.string(), "--log", log.string(),
                                       "--iface", "no-such-if0", "--replay", (scratch.Path() / name).string()});
        EXPECT_EQ(status, 2);
        std::ifstream events(log);
        const std::string text((std::istreambuf_iterator<char>(events)), {});
        EXPECT_NE(text.find("\"event\":\"replay_refused\""), std::string::npos) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
}

} // namespace
} // namespace nicfw::test
