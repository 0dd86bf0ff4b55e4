/*
 * Turns a pcapng capture into the replay script of the card with a given MAC. BuildReplayScript
 * parses each packet as IPv4, and CardAddresses finds the addresses that card replied from and
 * keeps its first reported settings. Those addresses then steer Exchanges, which pairs UDP
 * requests with the replies that followed, and FtpSteps, which cuts FTP control traffic into
 * steps. Every pass reads packets in capture order, so replies and timings are taken relative to
 * the latest request seen.
 */
#include "ReplayScript.h"

#include "protocol/Datagram.h"
#include "protocol/DatagramSecrets.h"
#include "trace/Ipv4Packet.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace nicfw::cardsim {
namespace {

constexpr std::uint16_t kFtpPort = 21;
constexpr std::uint32_t kBroadcast = 0xFFFFFFFFu;

struct Packet {
    std::int64_t microseconds;
    trace::ParsedPacket parsed;
};

// Two exchanges are the same request when sent to the same address with the same masked bytes;
// their replies play no part.
bool SameRequest(const ReplayExchange& a, const ReplayExchange& b)
{
    return a.destination.s_addr == b.destination.s_addr && a.request == b.request;
}

// The card's replies: which addresses it answered from, and its first reply decoded.
std::set<std::uint32_t> CardAddresses(const std::vector<Packet>& packets, const Mac& mac, ReplayScript& script)
{
    std::set<std::uint32_t> addresses;
    // Only whole UDP datagrams from the card port that pass IsReply are decoded; replies of other
    // cards are dropped by the MAC check below.
    for (const Packet& packet : packets) {
        const trace::ParsedPacket& p = packet.parsed;
        if (p.protocol != trace::kProtocolUdp || p.sourcePort != kCardPort || p.cut
            || !IsReply(p.payload.data(), static_cast<std::ptrdiff_t>(p.payload.size())))
            continue;
        CardParameters record;
        ClearCardParameters(record);
        DecodeCardReply(record, p.payload.data() + sizeof kReplyMagic,
                        static_cast<int>(p.payload.size() - sizeof kReplyMagic));
        if (std::memcmp(record.macAddress, mac.data(), mac.size()) != 0)
            continue;
        // The set is empty only at the first matching reply, so bootSettings holds the settings of
        // the earliest one in the capture.
        if (addresses.empty())
            script.bootSettings = record;
        addresses.insert(p.source);
    }
    return addresses;
}

bool IsSettingsWrite(const std::vector<std::uint8_t>& request)
{
    // At least six bytes are needed for the command byte at index 5 to exist; shorter requests are
    // never taken as settings writes.
    return request.size() >= 6 && request[0] == kRequestPrefix[0] && request[1] == kRequestPrefix[1]
        && request[5] == static_cast<std::uint8_t>(Command::SettingsWrite);
}

// What the trace tells of the restart after each settings write: the last
// request after it that went unanswered, and the first that was answered.
void TimeRestarts(std::vector<ReplayExchange>& exchanges, const std::vector<std::int64_t>& requestAt)
{
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        if (!IsSettingsWrite(exchanges[i].request))
            continue;
        // Each unanswered later request overwrites silentAtMs, so it ends as the latest silent one
        // before the first answer. backByMs stays -1 when nothing later was answered. Example:
        // unanswered at 800 and 2500 ms, answered at 4000 ms, gives 2500 and 4000.
        for (std::size_t j = i + 1; j < exchanges.size(); ++j) {
            const std::int64_t afterMs = (requestAt[j] - requestAt[i]) / 1000;
            if (!exchanges[j].answer.empty()) {
                exchanges[i].backByMs = afterMs;
                break;
            }
            exchanges[i].silentAtMs = afterMs;
        }
    }
}

// Pairing goes by order alone: a reply from a card address joins the latest request before it,
// whatever that was. Replies seen before any request are dropped.
std::vector<ReplayExchange> Exchanges(const std::vector<Packet>& packets, const std::set<std::uint32_t>& card)
{
    std::vector<ReplayExchange> exchanges;
    std::vector<std::int64_t> requestTimes;
    std::int64_t requestAt = 0;
    for (const Packet& packet : packets) {
        const trace::ParsedPacket& p = packet.parsed;
        if (p.protocol != trace::kProtocolUdp)
            continue;
        // Requests to the all-ones broadcast address count as well as those to the card's own
        // addresses.
        if (p.destinationPort == kCardPort && (card.count(p.destination) != 0 || p.destination == kBroadcast)) {
            ReplayExchange exchange;
            exchange.destination.s_addr = p.destination;
            exchange.request = MaskSecretItems(p.payload.data(), p.payload.size());
            exchanges.push_back(std::move(exchange));
            requestAt = packet.microseconds;
            requestTimes.push_back(requestAt);
        } else if (p.sourcePort == kCardPort && card.count(p.source) != 0 && !exchanges.empty()) {
            ReplayDatagram datagram;
            // Delays run from the latest request, in whole milliseconds: a reply 7.2 s later is
            // stored as 5000 ms, and a negative gap as 0.
            datagram.delayMs = std::clamp<std::int64_t>((packet.microseconds - requestAt) / 1000, 0, kMaxReplayDelayMs);
            datagram.bytes = p.payload;
            datagram.source.s_addr = p.source;
            exchanges.back().answer.push_back(std::move(datagram));
        }
    }
    // Restart times are measured over all requests, before the run filter below removes any of
    // them.
    TimeRestarts(exchanges, requestTimes);
    // Of a run of one request, those unanswered before an answered one did
    // not reach the card; those after it did, and went unanswered.
    std::vector<ReplayExchange> kept;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        std::size_t end = i;
        while (end + 1 < exchanges.size() && SameRequest(exchanges[end + 1], exchanges[i]))
            ++end;
        // lastAnswered falls back to i, so a run with no answer is kept whole. Example: a run
        // answered as [no, no, yes, no] keeps the last two, and [yes, no, yes] drops only the
        // middle one.
        std::size_t lastAnswered = i;
        for (std::size_t j = i; j <= end; ++j) {
            if (!exchanges[j].answer.empty())
                lastAnswered = j;
        }
        for (std::size_t j = i; j <= end; ++j) {
            if (j >= lastAnswered || !exchanges[j].answer.empty())
                kept.push_back(std::move(exchanges[j]));
        }
        i = end;
    }
    return kept;
}

// A port-21 segment from a card address is server traffic, and one to a card address is client
// traffic. A client line split over several segments still yields one step.
std::vector<FtpStep> FtpSteps(const std::vector<Packet>& packets, const std::set<std::uint32_t>& card)
{
    std::vector<FtpStep> steps;
    std::string line;
    for (const Packet& packet : packets) {
        const trace::ParsedPacket& p = packet.parsed;
        if (p.protocol != trace::kProtocolTcp)
            continue;
        const bool fromCard = card.count(p.source) != 0;
        const bool toCard = card.count(p.destination) != 0;
        const bool control = (fromCard && p.sourcePort == kFtpPort) || (toCard && p.destinationPort == kFtpPort);
        const std::uint8_t flags = p.tcp.flags;
        // A SYN without ACK toward the control port opens a new connection, so it starts a
        // Greeting step and drops any partial line.
        if (control && toCard && (flags & trace::kTcpSyn) != 0 && (flags & trace::kTcpAck) == 0) {
            steps.push_back({FtpStep::Trigger::Greeting, {}, {}});
            line.clear();
        } else if (control && fromCard && !p.payload.empty() && !steps.empty()) {
            // Server bytes join the latest step, whatever its trigger, and control segments before
            // the first greeting are ignored.
            steps.back().reply.append(p.payload.begin(), p.payload.end());
        } else if (control && toCard && !steps.empty()) {
            for (const std::uint8_t byte : p.payload) {
                line += static_cast<char>(byte);
                if (byte == '\n') {
                    steps.push_back({FtpStep::Trigger::Command, line, {}});
                    line.clear();
                }
            }
        } else if (!control && toCard && (flags & trace::kTcpFin) != 0 && !steps.empty()) {
            // The host ended the data connection: what the server says next is the transfer's end.
            steps.push_back({FtpStep::Trigger::TransferEnd, {}, {}});
        }
    }
    return steps;
}

} // namespace

int RestartSilenceMs(const ReplayExchange& exchange, int configuredMs)
{
    // Within the trace's bounds, with a margin for the host's own timing.
    constexpr std::int64_t kMarginMs = 100;
    constexpr std::int64_t kShortestMs = 1000;
    constexpr std::int64_t kLongestMs = 10 * 60 * 1000;
    // Example: configured 3000, silentAtMs 4000 and backByMs 6000 give max(3000, 4100) = 4100,
    // then min(4100, 5900) = 4100, inside the 1 s to 10 min clamp.
    std::int64_t silence = std::max<std::int64_t>(configuredMs, exchange.silentAtMs + kMarginMs);
    if (exchange.backByMs >= 0)
        silence = std::min(silence, exchange.backByMs - kMarginMs);
    return static_cast<int>(std::clamp<std::int64_t>(silence, kShortestMs, kLongestMs));
}

std::optional<ReplayScript> BuildReplayScript(const pcapng::Capture& capture, const Mac& mac, std::string& error)
{
    if (!capture.error.empty()) {
        error = capture.error;
        return std::nullopt;
    }
    std::vector<Packet> packets;
    bool cardProtocol = false;
    for (const pcapng::CapturedPacket& captured : capture.packets) {
        auto parsed = trace::ParseIpv4Packet(captured.data);
        if (!parsed)
            continue;
        // The check covers every parsed packet, from any card, so a capture without the protocol
        // is refused before the MAC is looked for.
        cardProtocol = cardProtocol
            || (parsed->protocol == trace::kProtocolUdp
                && (parsed->sourcePort == kCardPort || parsed->destinationPort == kCardPort));
        packets.push_back({captured.microseconds, std::move(*parsed)});
    }
    if (!cardProtocol) {
        error = "it holds no datagram of the card protocol (UDP port 8450)";
        return std::nullopt;
    }
    ReplayScript script;
    const std::set<std::uint32_t> card = CardAddresses(packets, mac, script);
    if (card.empty()) {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
        error = std::string("it holds no reply of the card ") + text;
        return std::nullopt;
    }
    script.exchanges = Exchanges(packets, card);
    script.ftp = FtpSteps(packets, card);
    return script;
}

std::optional<ReplayScript> LoadReplayScript(const std::string& path, const Mac& mac, std::string& error)
{
    return BuildReplayScript(pcapng::ReadPcapngFile(path), mac, error);
}

} // namespace nicfw::cardsim
