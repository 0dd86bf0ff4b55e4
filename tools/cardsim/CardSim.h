#pragma once

#include "CardConfig.h"
#include "EventLog.h"
#include "FtpSession.h"
#include "Replay.h"
#include "platform/UniqueFd.h"

#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace nicfw::cardsim {

struct CardOptions {
    std::string interface = "eth0";
    std::string logPath;
    std::string readyFile;   // gets the card's pid once it answers
    std::string replayPath;  // a trace to answer from (--replay)
};

// One simulated LAN card in its own network namespace: the datagram protocol
// on UDP 8450, the FTP server on TCP 21, and the restarts in between. One
// thread, one poll loop; SIGTERM ends it, SIGUSR1 is a power cycle.
class CardSim {
public:
    CardSim(CardConfig config, CardOptions options);
    // Runs until SIGTERM or SIGINT; the process exit status.
    int Run();

private:
    using SteadyClock = std::chrono::steady_clock;
    enum class Phase {
        Answering,
        Restarting,         // silent until restartAt_, then boots with pending_
        AwaitingPowerCycle, // silent until SIGUSR1
    };

    bool Boot();
    bool OpenServices();
    void CloseServices(bool keepFtpSessions);
    void BeginRestart(const CardParameters& next, int silentMs, const char* reason);
    void AwaitPowerCycle(const CardParameters& next, const char* reason);
    void FinishRestart();
    void PowerCycle();

    bool LoadReplay();
    void OnDatagram();
    // The recorded answer to this request scheduled; nullptr when the trace
    // holds no such request (a divergence, logged).
    const ReplayExchange* ReplayAnswer(const sockaddr_in& from, const in_addr& to, const std::uint8_t* data,
                                       int length);
    void SendDueReplies();
    // Logs the query; answers it unless the replay did.
    void AnswerQuery(const sockaddr_in& from, const in_addr& to, bool answer);
    // With `replayed`, the restart lasts as the trace's did.
    void TakeSettings(const std::uint8_t* items, int length, const sockaddr_in& from,
                      const ReplayExchange* replayed);
    void SendTo(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to, const in_addr* source);
    std::vector<std::uint8_t> ReplyFor(const in_addr& to, bool* asOtherCard = nullptr) const;
    void Spray();
    void OnFtpConnection();
    void OnImageStored(const StoredImage& image);
    bool HoldsAddress(const in_addr& address) const;
    std::string ExtraAddress() const;
    bool ApplyAddress();
    int PollTimeoutMs() const;

    CardConfig config_;
    CardOptions options_;
    EventLog log_;
    CardParameters settings_{};
    CardParameters pending_{};
    Phase phase_ = Phase::Answering;
    bool tookImage_ = false;
    SteadyClock::time_point restartAt_{};
    SteadyClock::time_point sprayAt_{};
    UniqueFd signals_;
    UniqueFd udp_;
    UniqueFd ftpListener_;
    std::vector<std::unique_ptr<FtpSession>> sessions_;
    int writesToIgnore_ = 0;
    std::unique_ptr<Replay> replay_;
    struct DueReply {
        SteadyClock::time_point at;
        std::vector<std::uint8_t> bytes;
        sockaddr_in to;
        in_addr source;
    };
    std::vector<DueReply> dueReplies_;
};

// JSON form of the settings a write carried, for the event log.
nlohmann::json DescribeSettings(const CardParameters& settings);

} // namespace nicfw::cardsim
