/*
 * Gives tests a host side that talks to simulated cards over UDP and FTP. HostPort owns one
 * nonblocking UDP socket bound to the local port with broadcast on; Query sends the query datagram
 * through Send to the card port, Collect gathers every datagram until a deadline, Ask joins the
 * two and decodes the first datagram that IsReply accepts, and AskUntilAnswer repeats Ask until a
 * deadline. SettingsWriteDatagram builds a write datagram, UploadImage runs an active-mode FTP
 * upload over ConnectFtp's control connection, and the last helpers call ip(8) and format
 * addresses.
 */
#include "LabClient.h"

#include "protocol/Datagram.h"
#include "support/Lab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace nicfw::test {
namespace {

sockaddr_in Endpoint(const std::string& address, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return to;
}

void SetReceiveTimeout(int fd, int ms)
{
    // The milliseconds are split into seconds and microseconds, e.g. 2500 gives {2, 500000}; both
    // the receive and the send timeout are set, so a stalled peer ends a blocking call.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool SendText(int fd, const std::string& text)
{
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a short
    // send counts as a failure.
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One receive of up to 100 bytes, as the tool reads each reply.
bool ReceiveReply(int fd, std::vector<std::string>& replies)
{
    char buffer[100];
    // A return of 0, when the peer has closed, is still stored, as an empty reply, and counts as
    // success; a longer reply leaves its remaining bytes for the next receive.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0)
        return false;
    replies.emplace_back(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace

HostPort::HostPort()
{
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    const sockaddr_in any = Endpoint("0.0.0.0", kLocalPort);
    if (fd && setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
        bind(fd.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0)
        fd_ = std::move(fd);
}

bool HostPort::Send(const std::string& address, const std::uint8_t* data, std::size_t length)
{
    const sockaddr_in to = Endpoint(address, kCardPort);
    return sendto(fd_.Get(), data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
}

bool HostPort::Query(const std::string& address)
{
    return Send(address, kQueryDatagram, sizeof kQueryDatagram);
}

std::vector<ReceivedDatagram> HostPort::Collect(int ms)
{
    std::vector<ReceivedDatagram> received;
    // The deadline is fixed once, so the time spent receiving counts against `ms`.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return received;
        pollfd waiting{fd_.Get(), POLLIN, 0};
        // A poll timeout or error loops back to the deadline check, so Collect returns only when
        // the deadline has passed, even after replies have come.
        if (poll(&waiting, 1, static_cast<int>(left)) <= 0)
            continue;
        ReceivedDatagram datagram;
        datagram.bytes.resize(2048);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes recvfrom return the datagram's full length even when it is larger than
        // the buffer: a 3000-byte datagram gives a wireLength of 3000 and 2048 bytes kept.
        const ssize_t n = recvfrom(fd_.Get(), datagram.bytes.data(), datagram.bytes.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            continue;
        datagram.wireLength = static_cast<std::size_t>(n);
        datagram.bytes.resize(std::min<std::size_t>(datagram.wireLength, 2048));
        // inet_ntoa returns a shared static buffer, which is copied into the string straight away.
        datagram.from = inet_ntoa(from.sin_addr);
        received.push_back(std::move(datagram));
    }
}

std::optional<CardParameters> HostPort::Ask(const std::string& address, int ms)
{
    if (!Query(address))
        return std::nullopt;
    // Collect waits its full time before the scan starts; datagrams that IsReply rejects are
    // skipped, and the first one it accepts is decoded without its first three bytes.
    for (const ReceivedDatagram& d : Collect(ms)) {
        if (IsReply(d.bytes.data(), static_cast<std::ptrdiff_t>(d.bytes.size()))) {
            CardParameters record;
            ClearCardParameters(record);
            DecodeCardReply(record, d.bytes.data() + 3, static_cast<int>(d.bytes.size()) - 3);
            return record;
        }
    }
    return std::nullopt;
}

std::optional<CardParameters> HostPort::AskUntilAnswer(const std::string& address, int timeoutMs, int everyMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each Ask lasts about everyMs, so queries go out everyMs apart: a timeout of 1000 and every
    // of 250 send queries at about 0, 250, 500 and 750 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto answer = Ask(address, everyMs))
            return answer;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> SettingsWriteDatagram(CardParameters settings)
{
    // Room for the two prefix bytes, kMaxSettingsWrite bytes and one spare; the datagram is then
    // cut to 2 plus the length that the encoder reports.
    std::vector<std::uint8_t> datagram(2 + kMaxSettingsWrite + 1);
    datagram[0] = kRequestPrefix[0];
    datagram[1] = kRequestPrefix[1];
    const int length = EncodeSettingsWrite(settings, datagram.data() + 2);
    datagram.resize(2 + static_cast<std::size_t>(length));
    return datagram;
}

UniqueFd ConnectFtp(const std::string& address, int timeoutMs)
{
    UniqueFd control(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!control)
        return {};
    // The timeouts are set before connecting, so every later reply read on this connection is
    // bounded.
    SetReceiveTimeout(control.Get(), timeoutMs);
    const sockaddr_in server = Endpoint(address, 21);
    if (connect(control.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return {};
    return control;
}

FtpResult UploadImage(const std::string& address, const std::string& image)
{
    FtpResult result;
    UniqueFd control = ConnectFtp(address, 5000);
    // Each step sends one command and does one receive, with no check of reply codes; any failure
    // returns completed false with the replies read so far, which show how far the session got.
    if (!control || !ReceiveReply(control.Get(), result.replies))
        return result;
    if (!SendText(control.Get(), "USER (none)\r\n") || !ReceiveReply(control.Get(), result.replies) ||
        !SendText(control.Get(), "TYPE I\r\n") || !ReceiveReply(control.Get(), result.replies))
        return result;

    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose the data port, which is read back with getsockname below.
    sockaddr_in any = Endpoint("0.0.0.0", 0);
    if (!listener || bind(listener.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        listen(listener.Get(), 3) != 0)
        return result;
    sockaddr_in local{}, listening{};
    socklen_t length = sizeof local;
    // The address comes from the control socket's local end, the address the server reaches this
    // host at, and the port comes from the listener.
    getsockname(control.Get(), reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof listening;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&listening), &length);
    const auto* a = reinterpret_cast<const std::uint8_t*>(&local.sin_addr);
    const int port = ntohs(listening.sin_port);
    char command[64];
    // PORT gives the port as high and low byte: port 40001 is sent as 156,65, since 156 × 256 + 65
    // = 40001.
    std::snprintf(command, sizeof command, "PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3], port / 256,
                  port % 256);
    if (!SendText(control.Get(), command) || !ReceiveReply(control.Get(), result.replies) ||
        !SendText(control.Get(), "STOR tmp.bin\r\n") || !ReceiveReply(control.Get(), result.replies))
        return result;

    pollfd waiting{listener.Get(), POLLIN, 0};
    // The server has 5 s to connect back; the listener is closed right after the accept, as only
    // one data connection is used.
    if (poll(&waiting, 1, 5000) != 1)
        return result;
    UniqueFd data(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    listener.Reset();
    if (!data)
        return result;
    for (std::size_t sent = 0; sent < image.size();) {
        // The image goes out in pieces of at most 300 bytes, and a partial send is followed by the
        // rest.
        const ssize_t n = send(data.Get(), image.data() + sent, std::min<std::size_t>(300, image.size() - sent),
                               MSG_NOSIGNAL);
        if (n <= 0)
            return result;
        sent += static_cast<std::size_t>(n);
    }
    // Closing the data connection ends the stored file before QUIT is sent.
    data.Reset();
    if (!SendText(control.Get(), "QUIT\r\n") || !ReceiveReply(control.Get(), result.replies))
        return result;
    // Completed means every step got a reply; the replies' contents are left to the caller.
    result.completed = true;
    return result;
}

bool Ip(const std::vector<std::string>& args)
{
    // /sbin/ip is used when /usr/sbin/ip is not executable; only exit status 0 counts as success.
    std::vector<std::string> argv{"/usr/sbin/ip"};
    if (access(argv[0].c_str(), X_OK) != 0)
        argv[0] = "/sbin/ip";
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

std::string IpText(const std::uint8_t address[4])
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

std::string MacColons(const std::uint8_t mac[6])
{
    char text[18];
    // Eighteen bytes hold the 17 characters of six lowercase hex pairs with colons, and the
    // terminator.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

} // namespace nicfw::test
