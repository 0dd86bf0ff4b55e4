/*
 * Serves one control connection of the simulated card's FTP server. Bytes from the control socket
 * are buffered into lines, and each line is logged, dispatched on its verb and answered on the
 * same socket. A STOR opens an active-mode data connection to the address the last PORT gave, and
 * command lines wait until it ends. OnDataReadable feeds the received bytes to an ImageReceiver
 * and returns the image's size, hash and head once the host closes the data connection cleanly.
 * With a Replay, each step first asks it for a recorded reply, which then stands in for the next
 * Reply call only.
 */
#include "FtpSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nicfw::cardsim {
namespace {

// A buffered line longer than this with no newline is handled as it stands.
constexpr std::size_t kMaxLine = 1024;
// How long Store waits for the data connection before answering 425.
constexpr int kDataConnectTimeoutMs = 5000;
// An FTP server opens its data connections from the port below its own.
constexpr std::uint16_t kDataPort = 20;

// Gives "a.b.c.d:port" for log fields, with the port turned back to host order.
std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// Connects within the time limit; an invalid handle when it cannot.
UniqueFd ConnectData(const sockaddr_in& address)
{
    // Non-blocking, so that poll below can bound the connect by kDataConnectTimeoutMs.
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    // As a card's server does, so that a capture of it reads as FTP-DATA;
    // without the port (another connection still holds it) any port will do.
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(kDataPort);
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // EINPROGRESS is the usual result of a non-blocking connect; any other error fails at
        // once.
        if (errno != EINPROGRESS)
            return {};
        pollfd waiting{fd.Get(), POLLOUT, 0};
        // A return of 0 (timeout) or -1 (error) both give an invalid handle.
        if (poll(&waiting, 1, kDataConnectTimeoutMs) != 1)
            return {};
        int error = 0;
        socklen_t length = sizeof error;
        // Being writable does not mean the connect worked; SO_ERROR holds its outcome, such as a
        // refusal.
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return {};
    }
    return fd;
}

} // namespace

bool ParsePortArgument(const std::string& text, sockaddr_in& out)
{
    int values[6];
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        std::size_t digits = 0;
        int value = 0;
        // The cap of 3 digits makes "1234" fail: 123 is read, then the '4' is found where a comma
        // or the end must be.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 3) {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255)
            return false;
        values[i] = value;
        if (i < 5) {
            if (at >= text.size() || text[at] != ',')
                return false;
            ++at;
        }
    }
    if (at != text.size())
        return false;
    out = {};
    out.sin_family = AF_INET;
    // The first four fields are the address bytes in wire order, so copying them gives sin_addr in
    // network order.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1]),
                                   static_cast<std::uint8_t>(values[2]), static_cast<std::uint8_t>(values[3])};
    std::memcpy(&out.sin_addr, bytes, 4);
    out.sin_port = htons(static_cast<std::uint16_t>(values[4] * 256 + values[5]));
    return true;
}

// The greeting is sent even when ftpCloseAfterGreeting is set; a recorded greeting replaces the
// built-in one.
FtpSession::FtpSession(UniqueFd control, const sockaddr_in& peer, const CardFaults& faults, EventLog& log,
                       Replay* replay)
    : control_(std::move(control)), peer_(peer), faults_(faults), log_(log), replay_(replay)
{
    log_.Write("ftp_connected", {{"peer", AddressText(peer_)}});
    if (replay_ != nullptr)
        UseRecorded(replay_->FtpGreeting(), "greeting");
    Reply("220 NICFW LAN card FTP server ready.\r\n");
    if (faults_.ftpCloseAfterGreeting)
        Close();
}

// A missing step leaves recorded_ empty, so the built-in reply goes out after the divergence is
// logged.
void FtpSession::UseRecorded(std::optional<std::string> recorded, const std::string& step)
{
    recorded_ = std::move(recorded);
    if (!recorded_)
        log_.Write("replay_divergence", {{"ftp", step}});
}

// A pending recorded reply overrides both the built-in text and ftpSilent. It is consumed here, so
// it affects only this one reply.
void FtpSession::Reply(const char* line)
{
    std::string text = line;
    if (recorded_) {
        text = std::move(*recorded_);
        recorded_.reset();
    } else if (faults_.ftpSilent) {
        return;
    }
    // An empty text, such as an empty recorded reply, sends nothing.
    if (!control_ || text.empty())
        return;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; any send failure ends the
    // session.
    if (send(control_.Get(), text.data(), text.size(), MSG_NOSIGNAL) < 0)
        Close();
}

// Can be called more than once; only the first call logs, because it alone still finds control_
// open.
void FtpSession::Close()
{
    if (control_)
        log_.Write("ftp_closed", {{"peer", AddressText(peer_)}});
    data_.Reset();
    image_.reset();
    control_.Reset();
}

void FtpSession::OnControlReadable()
{
    char buffer[512];
    const ssize_t n = recv(control_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // 0 is an orderly close by the host; any other error also ends the session.
    if (n <= 0) {
        Close();
        return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    HandlePendingLines();
}

// The loop also stops once Close has run, for example after QUIT.
void FtpSession::HandlePendingLines()
{
    // Lines behind a STOR wait until its transfer has ended.
    while (control_ && !data_) {
        const auto end = pending_.find('\n');
        if (end == std::string::npos) {
            if (pending_.size() > kMaxLine) {
                // A line without end: take it as it stands rather than grow.
                const std::string line = std::move(pending_);
                pending_.clear();
                Handle(line);
            }
            return;
        }
        // The line keeps its newline; Handle strips it after the replay lookup.
        const std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        Handle(line);
    }
}

void FtpSession::Handle(const std::string& line)
{
    log_.Write("ftp_command", {{"line", line}});
    // The replay match uses the raw line, CR LF included.
    if (replay_ != nullptr)
        UseRecorded(replay_->FtpReply(line), line);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto space = text.find(' ');
    std::string verb = text.substr(0, space);
    // The verb is uppercased but the argument is kept as sent, so "stor tmp.bin" works and "STOR
    // TMP.BIN" does not.
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char ch) { return std::toupper(ch); });
    const std::string argument = space == std::string::npos ? std::string() : text.substr(space + 1);

    if (verb == "USER") {
        // Only the user "(none)" logs in; any other USER logs the session out again.
        loggedIn_ = argument == "(none)";
        Reply(loggedIn_ ? "230 User logged in.\r\n" : "530 Not logged in.\r\n");
    } else if (verb == "PASS") {
        // No password is checked; PASS succeeds only after a successful USER.
        Reply(loggedIn_ ? "230 User logged in.\r\n" : "503 Login with USER first.\r\n");
    } else if (verb == "TYPE") {
        // The argument must be exactly "I" or "A"; forms such as "A N" get 504.
        Reply(argument == "I" || argument == "A" ? "200 Type set.\r\n" : "504 Type not supported.\r\n");
    } else if (verb == "PORT") {
        sockaddr_in address{};
        // Only back to the host that is talking to us: no bouncing elsewhere.
        if (!ParsePortArgument(argument, address) || address.sin_addr.s_addr != peer_.sin_addr.s_addr) {
            Reply("501 Bad PORT argument.\r\n");
            return;
        }
        // Store clears this after a successful connect, so each STOR needs its own PORT.
        dataAddress_ = address;
        Reply("200 PORT command successful.\r\n");
    } else if (verb == "STOR") {
        Store(argument);
    } else if (verb == "QUIT") {
        Reply("221 Goodbye.\r\n");
        Close();
    } else if (verb == "NOOP") {
        Reply("200 OK.\r\n");
    } else {
        Reply("502 Command not implemented.\r\n");
    }
    // Stops a recorded reply that this command did not use from being sent in answer to a later
    // command.
    recorded_.reset();
}

void FtpSession::Store(const std::string& name)
{
    if (!loggedIn_) {
        Reply("530 Not logged in.\r\n");
        return;
    }
    if (!dataAddress_) {
        Reply("425 Use PORT first.\r\n");
        return;
    }
    if (name != "tmp.bin") {
        Reply("553 Only tmp.bin is taken.\r\n");
        return;
    }
    // Blocks this call for up to kDataConnectTimeoutMs.
    data_ = ConnectData(*dataAddress_);
    if (!data_) {
        log_.Write("ftp_data_failed", {{"to", AddressText(*dataAddress_)}});
        Reply("425 Cannot open data connection.\r\n");
        return;
    }
    log_.Write("ftp_data_connected", {{"to", AddressText(*dataAddress_)}});
    // The address is dropped only on success, so after a failed connect a second STOR tries the
    // same address again.
    dataAddress_.reset();
    image_ = std::make_unique<ImageReceiver>();
    Reply("150 Opening BINARY mode data connection for tmp.bin.\r\n");
}

// Meant to be called only while data_ is open, so image_ exists on entry.
std::optional<StoredImage> FtpSession::OnDataReadable()
{
    std::uint8_t buffer[16384];
    const ssize_t n = recv(data_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return std::nullopt;
    if (n > 0) {
        image_->Add(buffer, static_cast<std::size_t>(n));
        return std::nullopt;
    }
    // Both a clean end (0) and an error end the transfer; only the clean end yields an image.
    data_.Reset();
    // The recorded transfer-end reply replaces whichever of 426 or 226 follows.
    if (replay_ != nullptr)
        UseRecorded(replay_->FtpTransferEnd(), "transfer end");
    if (n < 0) {
        // A reset data connection is no complete image.
        image_.reset();
        log_.Write("ftp_data_aborted");
        Reply("426 Connection closed; transfer aborted.\r\n");
        // Resumes the command lines that queued behind the STOR.
        HandlePendingLines();
        return std::nullopt;
    }
    // Built before image_ is reset, which would destroy the receiver.
    StoredImage stored{image_->Size(), image_->FinishSha256(), image_->Head()};
    image_.reset();
    Reply("226 Transfer complete.\r\n");
    HandlePendingLines();
    return stored;
}

} // namespace nicfw::cardsim
