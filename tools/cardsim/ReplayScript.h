#pragma once

#include "protocol/CardParameters.h"
#include "trace/PcapngReader.h"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nicfw::cardsim {

// What one card did in a trace (nicfw --trace), as a replay needs it: each
// request it took on UDP 8450 with the datagrams it sent back, the FTP
// replies of its server, and the settings it first reported.

// The longest a replayed datagram waits after its request.
inline constexpr std::int64_t kMaxReplayDelayMs = 5000;

struct ReplayDatagram {
    std::int64_t delayMs = 0;   // after the request, at most kMaxReplayDelayMs
    std::vector<std::uint8_t> bytes;
    in_addr source{};           // the card's address it came from
};

struct ReplayExchange {
    in_addr destination{};      // the card's address, or the broadcast
    std::vector<std::uint8_t> request;   // secret items masked
    std::vector<ReplayDatagram> answer;  // empty: the card sent nothing
    // For a settings write, how long the card's restart lasted as far as
    // the trace tells: still silent to a request this long after the write,
    // answering again to one this long after it (-1: never in the trace).
    std::int64_t silentAtMs = 0;
    std::int64_t backByMs = -1;
};

// The silence of a restart after the settings write of `exchange`: the
// card's own `configuredMs` where the trace allows it, else the nearest
// time the trace allows (at least a second, as every card keeps).
int RestartSilenceMs(const ReplayExchange& exchange, int configuredMs);

struct FtpStep {
    enum class Trigger { Greeting, Command, TransferEnd };
    Trigger trigger = Trigger::Greeting;
    std::string command;        // the client's line, for Command
    std::string reply;          // what the server sent after it, maybe nothing
};

struct ReplayScript {
    std::vector<ReplayExchange> exchanges;
    std::vector<FtpStep> ftp;
    // The card's settings as its first reply in the trace gave them.
    CardParameters bootSettings{};
};

using Mac = std::array<std::uint8_t, 6>;

// The script of the card with `mac` in `capture`. Of a run of the same
// request, those left unanswered before one that was answered are left out:
// the card was restarting, or not yet at that address, and never saw them.
// nullopt with the reason when the capture holds no datagram of the card
// protocol, or no reply of that card.
std::optional<ReplayScript> BuildReplayScript(const pcapng::Capture& capture, const Mac& mac, std::string& error);

// The trace at `path`, read and refused as ReadPcapngFile does, then as above.
std::optional<ReplayScript> LoadReplayScript(const std::string& path, const Mac& mac, std::string& error);

} // namespace nicfw::cardsim
