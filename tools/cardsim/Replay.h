#pragma once

#include "ReplayScript.h"

#include <optional>
#include <span>
#include <string>

namespace nicfw::cardsim {

// Walks a card's script as the host asks, in the recorded order.
class Replay {
public:
    explicit Replay(ReplayScript script) : script_(std::move(script)) {}

    const ReplayScript& Script() const { return script_; }

    // What the recorded card sent after `request` (secret items masked)
    // sent to `to`: the next recorded exchange when it is the same request;
    // else the last one taken again when it was the same (the host asks
    // again, as it polls); else the next same one further on, the ones
    // between skipped (the card never saw them: it was not at that address
    // yet). nullptr when the trace holds no such request: a divergence.
    const ReplayExchange* Answer(const in_addr& to, std::span<const std::uint8_t> request);
    // How many recorded exchanges the last Answer() passed over.
    std::size_t Skipped() const { return skipped_; }
    std::size_t ExchangesLeft() const { return script_.exchanges.size() - next_; }

    // The recorded reply bytes of the FTP server for the greeting of a new
    // connection, a command line (a PORT command matches whatever its
    // address), and the end of a transfer; nullopt when the next recorded
    // step is another: a divergence. An empty reply is a silent server.
    std::optional<std::string> FtpGreeting();
    std::optional<std::string> FtpReply(const std::string& line);
    std::optional<std::string> FtpTransferEnd();

private:
    std::optional<std::string> TakeFtp(FtpStep::Trigger trigger, const std::string& line);

    ReplayScript script_;
    std::size_t next_ = 0;
    const ReplayExchange* last_ = nullptr;
    std::size_t skipped_ = 0;
    std::size_t nextFtp_ = 0;
};

} // namespace nicfw::cardsim
