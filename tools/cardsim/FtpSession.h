#pragma once

#include "CardConfig.h"
#include "CardImage.h"
#include "EventLog.h"
#include "Replay.h"
#include "platform/UniqueFd.h"

#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>

namespace nicfw::cardsim {

struct StoredImage {
    std::size_t size = 0;
    std::string sha256;
    std::string head;   // the first bytes, for the header line
};

// One control connection of the card's FTP server: just the commands that
// the card's firmware download uses. Replies are single short lines, as a
// client that reads one reply per command expects.
class FtpSession {
public:
    // With a `replay`, each reply is the recorded one where the trace holds
    // the same step; otherwise the session answers as it would without.
    FtpSession(UniqueFd control, const sockaddr_in& peer, const CardFaults& faults, EventLog& log,
               Replay* replay = nullptr);

    bool Open() const { return control_.Valid(); }
    int ControlFd() const { return control_.Get(); }
    int DataFd() const { return data_.Get(); }

    void OnControlReadable();
    // The whole image once the host closes the data connection.
    std::optional<StoredImage> OnDataReadable();

private:
    void Reply(const char* line);
    // The next Reply() sends `recorded` instead; a missing one is logged as a divergence.
    void UseRecorded(std::optional<std::string> recorded, const std::string& step);
    void HandlePendingLines();
    void Handle(const std::string& line);
    void Store(const std::string& name);
    void Close();

    UniqueFd control_;
    UniqueFd data_;
    sockaddr_in peer_;
    const CardFaults& faults_;
    EventLog& log_;
    std::string pending_;
    bool loggedIn_ = false;
    std::optional<sockaddr_in> dataAddress_;
    std::unique_ptr<ImageReceiver> image_;
    Replay* replay_;
    std::optional<std::string> recorded_;
};

// Reads "h1,h2,h3,h4,p1,p2"; false for anything else.
bool ParsePortArgument(const std::string& text, sockaddr_in& out);

} // namespace nicfw::cardsim
