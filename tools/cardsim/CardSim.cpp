/*
 * Simulates a card on one network interface with a single poll loop that serves a signalfd, a UDP
 * socket on the card port, an FTP listener and its sessions, and the timers for restarts, spraying
 * and replayed replies. Queries are answered with a reply built from the current settings, and
 * settings writes and stored images move the card out of Phase::Answering. It either goes into
 * Phase::Restarting, where services are closed until restartAt_ and then pending_ is applied, or
 * into Phase::AwaitingPowerCycle, which only SIGUSR1 ends. The configured faults change how
 * replies are built and how writes are taken. When a replay script is loaded, answers and their
 * timing come from the recorded trace through dueReplies_, and every event is written to the JSON
 * log.
 */
#include "CardSim.h"

#include "HostCommands.h"
#include "ReplyBuilder.h"
#include "protocol/Datagram.h"
#include "protocol/DatagramSecrets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nicfw::cardsim {
namespace {

constexpr std::uint16_t kFtpPort = 21;
constexpr int kReceiveBuffer = 2048;
constexpr int kOversizedLength = 600;
constexpr std::uint8_t kTemporary[4] = {11, 22, 33, 44};

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string AddressText(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Two bytes of kRequestPrefix, then "HBM", then the command byte; anything shorter than six bytes
// never matches.
bool HasPrefix(const std::uint8_t* data, int length, Command command)
{
    return length >= 6 && data[0] == kRequestPrefix[0] && data[1] == kRequestPrefix[1] && data[2] == 'H' &&
           data[3] == 'B' && data[4] == 'M' && data[5] == static_cast<std::uint8_t>(command);
}

// Fields are fixed-width and need not end in a NUL, so strnlen stops at the width.
std::string Text(const char* field, std::size_t width)
{
    return std::string(field, strnlen(field, width));
}

bool WriteReadyFile(const std::string& path)
{
    // Writing to a .tmp file and renaming it means a watcher of path sees either no file or the
    // complete pid line; the "e" mode flag opens it close-on-exec.
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "we");
    if (file == nullptr)
        return false;
    std::fprintf(file, "%d\n", static_cast<int>(getpid()));
    if (std::fclose(file) != 0)
        return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

nlohmann::json DescribeSettings(const CardParameters& s)
{
    nlohmann::json shortTexts = nlohmann::json::array();
    for (const auto& text : s.shortTexts)
        shortTexts.push_back(Text(text, sizeof text));
    // Seven bytes as two hex digits each with six spaces make 20 characters, well inside the
    // buffer.
    char options[64];
    std::snprintf(options, sizeof options, "%02x %02x %02x %02x %02x %02x %02x", s.option08, s.option09, s.option0A,
                  s.option0B, s.option0C, s.option18, s.option19);
    return {
        {"name", Text(s.cardName, sizeof s.cardName)},
        {"ip", Ipv4Text(s.ipAddress)},
        {"mask", Ipv4Text(s.subnetMask)},
        {"lead_byte", s.leadByte},
        {"baud_rate", s.baudRate},
        {"baud_codes", {s.baudCode1, s.baudCode2}},
        {"mode05", s.mode05},
        {"text06", Text(s.text06, sizeof s.text06)},
        {"name0f", Text(s.name0F, sizeof s.name0F)},
        {"text10", Text(s.text10, sizeof s.text10)},
        {"short_texts", shortTexts},
        {"name15", Text(s.name15, sizeof s.name15)},
        // The secret itself stays out of the log; whether one came is enough.
        {"scrambled", s.scrambledText[0] != '\0' ? "(set)" : ""},
        {"options_08_09_0a_0b_0c_18_19", options},
    };
}

CardSim::CardSim(CardConfig config, CardOptions options)
    : config_(std::move(config)), options_(std::move(options)), settings_(config_.settings)
{
}

int CardSim::Run()
{
    if (!options_.logPath.empty() && !log_.Open(options_.logPath)) {
        std::fprintf(stderr, "nicfw-cardsim: cannot open log %s: %s\n", options_.logPath.c_str(), std::strerror(errno));
        return 1;
    }
    // The signals are blocked before the signalfd is made so that they queue on the fd instead of
    // killing the process; SIGPIPE is ignored so writing to a closed FTP peer fails with an error
    // instead.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signals_.Reset(signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    // The replay is loaded before Boot because it replaces settings_, which Boot then applies; its
    // failure exits with 2, other start-up failures with 1.
    if (!options_.replayPath.empty() && !LoadReplay())
        return 2;
    if (!signals_ || !Boot())
        return 1;

    // The poll set is rebuilt each pass because restarts close and reopen the sockets and sessions
    // come and go.
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({signals_.Get(), POLLIN, 0});
        if (udp_)
            fds.push_back({udp_.Get(), POLLIN, 0});
        if (ftpListener_)
            fds.push_back({ftpListener_.Get(), POLLIN, 0});
        // During a transfer only the data connection is read: the commands
        // that follow it (QUIT) wait until the image is complete.
        for (const auto& session : sessions_)
            fds.push_back({session->DataFd() >= 0 ? session->DataFd() : session->ControlFd(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), PollTimeoutMs()) < 0 && errno != EINTR) {
            std::fprintf(stderr, "nicfw-cardsim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        // Looks up the fd in this pass's poll set; an fd that was not polled in this pass counts
        // as not ready.
        auto ready = [&](int fd) {
            for (const pollfd& p : fds) {
                if (p.fd == fd)
                    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            }
            return false;
        };

        if (ready(signals_.Get())) {
            signalfd_siginfo info{};
            // Drains every queued signal: SIGUSR1 power-cycles the card and keeps running, while
            // SIGTERM or SIGINT logs and exits with 0.
            while (read(signals_.Get(), &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGUSR1) {
                    PowerCycle();
                } else {
                    log_.Write("stopped", {{"signal", info.ssi_signo}});
                    return 0;
                }
            }
        }
        // The timers are checked on every pass, whether poll woke for an fd or timed out.
        if (phase_ == Phase::Restarting && SteadyClock::now() >= restartAt_)
            FinishRestart();
        Spray();
        SendDueReplies();
        if (udp_ && ready(udp_.Get()))
            OnDatagram();
        if (ftpListener_ && ready(ftpListener_.Get()))
            OnFtpConnection();
        // Sessions opened in this pass have no poll result yet; ready() says no.
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            FtpSession& session = *sessions_[i];
            if (session.DataFd() >= 0) {
                if (ready(session.DataFd())) {
                    // OnImageStored closes services with the "image" reason, which keeps
                    // sessions_, so this reference stays valid for the rest of the loop.
                    if (auto image = session.OnDataReadable())
                        OnImageStored(*image);
                }
            } else if (session.Open() && ready(session.ControlFd())) {
                session.OnControlReadable();
            }
        }
        // Sessions that closed during this pass are dropped only once the loop over them is done.
        std::erase_if(sessions_, [](const auto& session) { return !session->Open(); });
    }
}

int CardSim::PollTimeoutMs() const
{
    // Adds one millisecond because duration_cast truncates: 1499.6 ms left becomes 1499, then
    // 1500, so poll does not wake just before the deadline; an overdue deadline gives 0.
    auto until = [](SteadyClock::time_point at) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - SteadyClock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(left) + 1;
    };
    // -1 makes poll block until an fd is ready when no timer is pending.
    int timeout = -1;
    if (phase_ == Phase::Restarting)
        timeout = until(restartAt_);
    if (config_.faults.sprayTo && udp_) {
        const int spray = until(sprayAt_);
        timeout = timeout < 0 ? spray : std::min(timeout, spray);
    }
    for (const DueReply& due : dueReplies_) {
        const int left = until(due.at);
        timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    return timeout;
}

bool CardSim::Boot()
{
    // The result for lo is ignored; only a failure on the card's own interface stops the boot.
    RunIp({"link", "set", "dev", "lo", "up"});
    if (RunIp({"link", "set", "dev", options_.interface, "up"}) != 0) {
        std::fprintf(stderr, "nicfw-cardsim: cannot bring up %s\n", options_.interface.c_str());
        return false;
    }
    if (!ApplyAddress() || !OpenServices())
        return false;
    log_.Write("ready", {{"name", Text(settings_.cardName, sizeof settings_.cardName)},
                         {"ip", Ipv4Text(settings_.ipAddress)},
                         {"mac", MacText(settings_.macAddress)},
                         {"version", Text(settings_.firmwareVersion, sizeof settings_.firmwareVersion)},
                         {"pid", getpid()}});
    if (!options_.readyFile.empty() && !WriteReadyFile(options_.readyFile)) {
        std::fprintf(stderr, "nicfw-cardsim: cannot write %s\n", options_.readyFile.c_str());
        return false;
    }
    return true;
}

std::string CardSim::ExtraAddress() const
{
    if (!config_.faults.otherCardMac || std::memcmp(settings_.ipAddress, kTemporary, 4) == 0)
        return {};
    return TemporaryAddress;
}

bool CardSim::ApplyAddress()
{
    const int failures =
        SetInterfaceAddress(options_.interface, settings_.ipAddress, settings_.subnetMask, ExtraAddress());
    log_.Write("address", {{"ip", Ipv4Text(settings_.ipAddress)},
                           {"mask", Ipv4Text(settings_.subnetMask)},
                           {"extra", ExtraAddress()},
                           {"ok", failures == 0}});
    if (failures != 0)
        std::fprintf(stderr, "nicfw-cardsim: setting the address of %s failed\n", options_.interface.c_str());
    return failures == 0;
}

bool CardSim::OpenServices()
{
    // SO_BROADCAST lets the card send to broadcast addresses, and IP_PKTINFO lets recvmsg report
    // the destination address and sendmsg pick the source address; binding to INADDR_ANY receives
    // broadcasts and both addresses.
    udp_.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(kCardPort);
    if (!udp_ || setsockopt(udp_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(udp_.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        bind(udp_.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        std::fprintf(stderr, "nicfw-cardsim: UDP port %d: %s\n", kCardPort, std::strerror(errno));
        return false;
    }
    ftpListener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Reuses the same wildcard address with only the port changed.
    any.sin_port = htons(kFtpPort);
    // The card's own server port; a restart must be able to bind it again at once.
    if (!ftpListener_ || setsockopt(ftpListener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(ftpListener_.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        listen(ftpListener_.Get(), 8) != 0) {
        std::fprintf(stderr, "nicfw-cardsim: TCP port %d: %s\n", kFtpPort, std::strerror(errno));
        return false;
    }
    return true;
}

void CardSim::CloseServices(bool keepFtpSessions)
{
    // A card that restarts sends nothing more of what it was answering.
    dueReplies_.clear();
    // Resetting udp_ also ends the batch in OnDatagram and stops SendDueReplies and Spray until
    // FinishRestart reopens it.
    udp_.Reset();
    ftpListener_.Reset();
    if (!keepFtpSessions)
        sessions_.clear();
}

void CardSim::BeginRestart(const CardParameters& next, int silentMs, const char* reason)
{
    // pending_ is what FinishRestart installs once restartAt_ has passed; until then the card
    // keeps its old settings but no sockets.
    pending_ = next;
    phase_ = Phase::Restarting;
    restartAt_ = SteadyClock::now() + std::chrono::milliseconds(silentMs);
    // After a stored image the host still sends QUIT on the open session.
    CloseServices(std::strcmp(reason, "image") == 0);
    log_.Write("restart", {{"reason", reason}, {"silent_ms", silentMs}});
}

void CardSim::AwaitPowerCycle(const CardParameters& next, const char* reason)
{
    pending_ = next;
    // There is no deadline here; only PowerCycle leaves this phase, and it boots with pending_.
    phase_ = Phase::AwaitingPowerCycle;
    CloseServices(std::strcmp(reason, "image") == 0);
    log_.Write("restart", {{"reason", reason}, {"silent_ms", nullptr}});
}

void CardSim::FinishRestart()
{
    settings_ = pending_;
    phase_ = Phase::Answering;
    // Sessions that were kept through an image restart end here, since the card comes back with
    // new sockets.
    sessions_.clear();
    if (!ApplyAddress() || !OpenServices()) {
        // A card that cannot come back stays silent, as a broken one would.
        phase_ = Phase::AwaitingPowerCycle;
        pending_ = settings_;
        CloseServices(false);
        log_.Write("restart_failed");
        return;
    }
    log_.Write("restarted", {{"name", Text(settings_.cardName, sizeof settings_.cardName)},
                             {"ip", Ipv4Text(settings_.ipAddress)},
                             {"version", Text(settings_.firmwareVersion, sizeof settings_.firmwareVersion)}});
}

void CardSim::PowerCycle()
{
    log_.Write("power_cycle");
    // Switched off and on: whatever the card was about to become, it boots now.
    const CardParameters next = phase_ == Phase::Answering ? settings_ : pending_;
    BeginRestart(next, config_.restartSilenceMs, "power_cycle");
}

void CardSim::OnDatagram()
{
    // A bounded batch per wake-up keeps signals and FTP served during a flood.
    for (int batch = 0; batch < 64 && udp_; ++batch) {
        std::uint8_t buffer[kReceiveBuffer];
        sockaddr_in from{};
        char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec vector{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // With MSG_TRUNC, n is the full datagram length even when it exceeds the buffer, so n >
        // kReceiveBuffer marks a truncated datagram, which is only logged; a negative n, such as
        // an empty non-blocking socket, ends the batch.
        const ssize_t n = recvmsg(udp_.Get(), &message, MSG_TRUNC);
        if (n < 0)
            return;
        in_addr to{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                to = info.ipi_addr;
            }
        }
        const int length = static_cast<int>(n);
        // The replay is asked first: when it has an answer, the query is only logged and the
        // recorded datagrams go out later through dueReplies_.
        const ReplayExchange* replayed =
            replay_ && n <= kReceiveBuffer ? ReplayAnswer(from, to, buffer, length) : nullptr;
        if (n <= kReceiveBuffer && HasPrefix(buffer, length, Command::Query)) {
            AnswerQuery(from, to, replayed == nullptr);
        } else if (n <= kReceiveBuffer && HasPrefix(buffer, length, Command::SettingsWrite)) {
            // The items start after the six-byte prefix that HasPrefix checked.
            TakeSettings(buffer + 6, length - 6, from, replayed);
        } else {
            log_.Write("ignored", {{"from", AddressText(from)}, {"size", n}});
        }
    }
}

bool CardSim::HoldsAddress(const in_addr& address) const
{
    if (std::memcmp(&address, settings_.ipAddress, 4) == 0)
        return true;
    // The temporary address counts as held only while it is actually added as the extra address.
    return !ExtraAddress().empty() && std::memcmp(&address, kTemporary, 4) == 0;
}

std::vector<std::uint8_t> CardSim::ReplyFor(const in_addr& to, bool* asOtherCard) const
{
    const CardFaults& faults = config_.faults;
    CardParameters identity = settings_;
    // A query sent to the temporary address while otherCardMac is set is answered as a different
    // card: factory settings with the configured MAC, a lead byte equal to its first byte and the
    // name "OTHER-CARD".
    const bool other = faults.otherCardMac && std::memcmp(&to, kTemporary, 4) == 0;
    if (other) {
        identity = FactorySettings(config_, settings_.firmwareVersion);
        std::memcpy(identity.macAddress, faults.otherCardMac->data(), 6);
        identity.leadByte = identity.macAddress[0];
        std::strcpy(identity.cardName, "OTHER-CARD");
    }
    // claimedIp replaces the address in either identity, so an intruder can claim to be any card.
    if (faults.claimedIp)
        std::memcpy(identity.ipAddress, faults.claimedIp->data(), 4);
    if (asOtherCard != nullptr)
        *asOtherCard = other;
    ReplyOptions options;
    options.hardwareTypeTag = config_.hardwareTypeTag;
    options.omitVersion = faults.omitVersion;
    options.omitHardwareType = faults.omitHardwareType;
    options.padTo = faults.oversizedReply ? kOversizedLength : 0;
    return BuildReply(identity, options);
}

void CardSim::Spray()
{
    const CardFaults& faults = config_.faults;
    if (!faults.sprayTo || !udp_ || SteadyClock::now() < sprayAt_)
        return;
    // The next spray is scheduled from now, so a slow pass delays the following one instead of
    // sending a burst.
    sprayAt_ = SteadyClock::now() + std::chrono::milliseconds(faults.sprayEveryMs);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kLocalPort);
    std::memcpy(&target.sin_addr, faults.sprayTo->data(), 4);
    in_addr own{};
    std::memcpy(&own, settings_.ipAddress, 4);
    // A null source leaves the choice of sender address to the kernel.
    SendTo(ReplyFor(own), target, nullptr);
}

void CardSim::AnswerQuery(const sockaddr_in& from, const in_addr& to, bool answer)
{
    const CardFaults& faults = config_.faults;
    bool asOtherCard = false;
    const std::vector<std::uint8_t> reply = ReplyFor(to, &asOtherCard);
    // Every query is logged, including those the replay answers instead.
    log_.Write("query", {{"from", AddressText(from)}, {"to", AddressText(to)}, {"as_other_card", asOtherCard}});
    if (!answer)
        return;
    // Answer from the address the query was sent to, unless it was a broadcast.
    const in_addr* source = HoldsAddress(to) ? &to : nullptr;
    if (faults.junkBeforeReply)
        SendTo({'N', 'O', 'T', ' ', 'A', ' ', 'R', 'E', 'P', 'L', 'Y'}, from, source);
    if (faults.shortBeforeReply)
        SendTo({'h', 'b'}, from, source);
    // repliesPerQuery is 2 under "answer_twice"; zero or a negative count sends no reply at all.
    for (int i = 0; i < faults.repliesPerQuery; ++i)
        SendTo(reply, from, source);
}

void CardSim::SendTo(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to, const in_addr* source)
{
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // ipi_spec_dst in an IP_PKTINFO control message sets the sender address of this one datagram.
    if (source != nullptr) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = *source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // A full socket buffer during a flood loses this reply, as on a real LAN.
    sendmsg(udp_.Get(), &message, MSG_DONTWAIT);
}

void CardSim::TakeSettings(const std::uint8_t* items, int length, const sockaddr_in& from,
                           const ReplayExchange* replayed)
{
    // Writes ignored after an image are dropped before decoding, so they are not logged as
    // written.
    if (writesToIgnore_ > 0) {
        --writesToIgnore_;
        log_.Write("settings_ignored", {{"from", AddressText(from)}});
        return;
    }
    CardParameters next = settings_;
    // Decoding onto a copy of the current settings leaves any item that the write does not carry
    // at its old value.
    DecodeCardReply(next, items, length);
    // A write carries settings only; what the card reports about itself stays.
    std::memcpy(next.macAddress, settings_.macAddress, 6);
    next.leadByte = settings_.macAddress[0];
    std::memcpy(next.firmwareVersion, settings_.firmwareVersion, sizeof next.firmwareVersion);
    std::memcpy(next.hardwareType, settings_.hardwareType, sizeof next.hardwareType);
    std::memcpy(next.textF6, settings_.textF6, sizeof next.textF6);
    next.hasHardwareType = settings_.hasHardwareType;
    next.has15 = settings_.has15;
    next.hasF8 = settings_.hasF8;
    log_.Write("settings_written", {{"from", AddressText(from)}, {"settings", DescribeSettings(next)}});

    const CardFaults& faults = config_.faults;
    // Checked after logging, so the log shows the write and then that it was ignored.
    if (faults.ignoreWriteBack && tookImage_) {
        log_.Write("settings_ignored", {{"from", AddressText(from)}});
        return;
    }
    if (faults.neverSilent) {
        settings_ = next;
        // Applied at once with the sockets kept open; the log still records a restart with 0 ms of
        // silence.
        ApplyAddress();
        log_.Write("restart", {{"reason", "settings_write"}, {"silent_ms", 0}});
        return;
    }
    if (faults.neverReturn) {
        AwaitPowerCycle(next, "settings_write");
        return;
    }
    // A replayed write takes its silent period from the recorded trace instead of the config.
    const int silentMs =
        replayed != nullptr ? RestartSilenceMs(*replayed, config_.restartSilenceMs) : config_.restartSilenceMs;
    BeginRestart(next, silentMs, "settings_write");
}

void CardSim::OnFtpConnection()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    UniqueFd control(accept4(ftpListener_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    // A failed accept is dropped; the listener stays open for the next connection.
    if (!control)
        return;
    sessions_.push_back(std::make_unique<FtpSession>(std::move(control), peer, config_.faults, log_, replay_.get()));
}

bool CardSim::LoadReplay()
{
    Mac mac;
    // The MAC from the config file selects which card of the trace this one answers as.
    std::memcpy(mac.data(), config_.settings.macAddress, mac.size());
    std::string error;
    std::optional<ReplayScript> script = LoadReplayScript(options_.replayPath, mac, error);
    if (!script) {
        std::fprintf(stderr, "nicfw-cardsim: cannot replay %s: %s\n", options_.replayPath.c_str(), error.c_str());
        log_.Write("replay_refused", {{"trace", options_.replayPath}, {"reason", error}});
        return false;
    }
    // The card boots as the trace's card first answered, whatever else the config says.
    settings_ = script->bootSettings;
    // The trace's boot settings replace the config's, but the card keeps the config's MAC.
    std::memcpy(settings_.macAddress, mac.data(), mac.size());
    log_.Write("replay", {{"trace", options_.replayPath},
                          {"exchanges", script->exchanges.size()},
                          {"ftp_steps", script->ftp.size()}});
    replay_ = std::make_unique<Replay>(std::move(*script));
    return true;
}

const ReplayExchange* CardSim::ReplayAnswer(const sockaddr_in& from, const in_addr& to, const std::uint8_t* data,
                                            int length)
{
    const std::vector<std::uint8_t> request = MaskSecretItems(data, static_cast<std::size_t>(length));
    const ReplayExchange* exchange = replay_->Answer(to, request);
    if (exchange == nullptr) {
        log_.Write("replay_divergence", {{"from", AddressText(from)}, {"to", AddressText(to)}, {"size", length}});
        return nullptr;
    }
    if (replay_->Skipped() != 0)
        log_.Write("replay_skipped", {{"exchanges", replay_->Skipped()}});
    const SteadyClock::time_point now = SteadyClock::now();
    // Each recorded answer datagram is scheduled at its recorded delay from now, sent back to the
    // querying address from its recorded source.
    for (const ReplayDatagram& datagram : exchange->answer)
        dueReplies_.push_back({now + std::chrono::milliseconds(datagram.delayMs), datagram.bytes, from, datagram.source});
    return exchange;
}

void CardSim::SendDueReplies()
{
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<DueReply> due;
    // Moves every entry that is due out of dueReplies_, leaving the later ones queued.
    std::erase_if(dueReplies_, [&](DueReply& reply) {
        if (reply.at > now)
            return false;
        due.push_back(std::move(reply));
        return true;
    });
    // In the order they were recorded: a stable sort of what is due.
    std::stable_sort(due.begin(), due.end(), [](const DueReply& a, const DueReply& b) { return a.at < b.at; });
    for (const DueReply& reply : due) {
        // While the card is restarting there is no socket, and nothing more is sent.
        if (!udp_)
            return;
        // The recorded source is used only if the card still holds that address.
        SendTo(reply.bytes, reply.to, HoldsAddress(reply.source) ? &reply.source : nullptr);
    }
}

void CardSim::OnImageStored(const StoredImage& image)
{
    const auto header = ParseImageHeader(image.head);
    const std::string ownType = Text(settings_.hardwareType, sizeof settings_.hardwareType);
    // The image is accepted only when its header parses and names the card's own hardware type;
    // otherwise the card keeps its current version. Either way it restarts with factory settings.
    const bool fits = header && header->hardwareType == ownType;
    const std::string version = fits ? header->version : Text(settings_.firmwareVersion, sizeof settings_.firmwareVersion);
    log_.Write("image_stored", {{"size", image.size},
                                {"sha256", image.sha256},
                                {"image_version", header ? nlohmann::json(header->version) : nlohmann::json()},
                                {"image_hwtype", header ? nlohmann::json(header->hardwareType) : nlohmann::json()},
                                {"accepted", fits},
                                {"next_version", version}});
    const CardParameters factory = FactorySettings(config_, version.c_str());
    // tookImage_ arms the ignoreWriteBack fault, and the count of writes to ignore starts over at
    // the configured number after every image.
    tookImage_ = true;
    writesToIgnore_ = config_.faults.ignoreWritesAfterImage;
    if (config_.imageMode == ImageMode::Auto)
        BeginRestart(factory, config_.imageRestartDelayMs, "image");
    else
        AwaitPowerCycle(factory, "image");
}

} // namespace nicfw::cardsim
