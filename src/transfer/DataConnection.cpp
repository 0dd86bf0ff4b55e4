#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/Log.h"
#include "platform/Sockets.h"

#include <chrono>
#include <string>
#include <cstdio>
#include <cstring>

namespace nicfw {

using ftp::kLogCategory;

namespace {

// One end of a connection: the local one (getsockname) or the peer (getpeername).
bool EndOf(int fd, bool peer, sockaddr_in& address)
{
    socklen_t length = sizeof address;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.sin_family != AF_INET) {
        LogFailure(kLogCategory, "%s (control): %s", peer ? "getpeername" : "getsockname",
                   rc != 0 ? SocketErrorText(LastSocketError()).c_str() : "not IPv4");
        return false;
    }
    return true;
}

std::string TextOf(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Binds `fd` to the first port of `ports` that no other socket holds. No
// SO_REUSEADDR: a port still in TIME_WAIT from an earlier download counts as
// taken, and the next one is tried.
bool BindFirstFree(int fd, sockaddr_in local, DataPortRange ports)
{
    for (unsigned port = ports.first; port <= ports.last; ++port) {
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
            return true;
        const int error = LastSocketError();
        if (!SocketAddressInUse(error)) {
            LogFailure(kLogCategory, "bind (listening, port %u): %s", port, SocketErrorText(error).c_str());
            return false;
        }
    }
    LogFailure(kLogCategory, "bind (listening): every port of %u-%u is taken", static_cast<unsigned>(ports.first),
               static_cast<unsigned>(ports.last));
    return false;
}

} // namespace

UniqueSocket CreateListenSocket(int controlSocket, const FtpLimits& limits, DataPortRange dataPorts, TraceSink* trace)
{
    UniqueSocket listening(OpenSocket(SOCK_STREAM));
    if (!listening) {
        LogFailure(kLogCategory, "socket (listening): %s", SocketErrorText(LastSocketError()).c_str());
        return {};
    }
    // Only on the address by which this host reaches the card, the one the
    // PORT command names: other networks of the host cannot reach it.
    sockaddr_in local{};
    if (!EndOf(controlSocket, false, local))
        return {};
    if (!BindFirstFree(listening.Get(), local, dataPorts))
        return {};
    if (listen(listening.Get(), ftp::kListenBacklog) != 0) {
        LogFailure(kLogCategory, "listen: %s", SocketErrorText(LastSocketError()).c_str());
        return {};
    }
    // The receive limit of a listening socket bounds accept().
    if (!ftp::SetWaitLimit(listening.Get(), limits.exchangeMs))
        return {};
    return RequestDataConnection(controlSocket, std::move(listening), trace);
}

UniqueSocket RequestDataConnection(int controlSocket, UniqueSocket listenSocket, TraceSink* trace)
{
    sockaddr_in listening{};
    socklen_t length = sizeof listening;
    if (getsockname(listenSocket.Get(), reinterpret_cast<sockaddr*>(&listening), &length) != 0) {
        LogFailure(kLogCategory, "getsockname (listening): %s", SocketErrorText(LastSocketError()).c_str());
        return {};
    }
    // The card must connect back to the address by which this host reaches it.
    sockaddr_in control{};
    length = sizeof control;
    if (getsockname(controlSocket, reinterpret_cast<sockaddr*>(&control), &length) != 0
        || control.sin_family != AF_INET) {
        LogFailure(kLogCategory, "getsockname (control): %s", SocketErrorText(LastSocketError()).c_str());
        return {};
    }
    const std::uint32_t address = ntohl(control.sin_addr.s_addr);
    const std::uint16_t port = ntohs(listening.sin_port);
    char command[64];
    std::snprintf(command, sizeof command, NICFW_FTP_PORT_FORMAT, static_cast<int>(address >> 24),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF), port >> 8, port & 0xFF);
    if (!ftp::SendCommand(controlSocket, command, trace))
        return {};
    // Whatever the card answers to PORT, a failed receive included, the
    // session goes on; STOR and the accept tell whether it worked.
    ftp::ReceiveReply(controlSocket, "PORT", trace);
    return listenSocket;
}

UniqueSocket AcceptDataConnection(UniqueSocket listenSocket, int controlSocket, const FtpLimits& limits)
{
    // The image goes only to the host the control connection talks to: a
    // connection from anywhere else is closed, and the accept goes on
    // waiting for the card within the same limit.
    sockaddr_in card{};
    if (!EndOf(controlSocket, true, card))
        return {};
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limits.exchangeMs);
    for (;;) {
        sockaddr_in peer{};
        const int accepted = AcceptSocket(listenSocket.Get(), peer);
        const int error = accepted < 0 ? LastSocketError() : 0;
        if (accepted < 0 && SocketInterrupted(error))
            continue;
        UniqueSocket data(accepted);
        if (!data) {
            LogFailure(kLogCategory, "accept: %s", SocketErrorText(error).c_str());
            return {};
        }
        if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == card.sin_addr.s_addr) {
            if (!ftp::SetWaitLimit(data.Get(), limits.exchangeMs))
                return {};
            return data; // the listening socket closes as this returns
        }
        LogFailure(kLogCategory, "closed a data connection from %s, not from the card %s",
                   TextOf(peer.sin_addr).c_str(), TextOf(card.sin_addr).c_str());
        data.Reset();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !ftp::SetWaitLimit(listenSocket.Get(), static_cast<int>(left))) {
            LogFailure(kLogCategory, "accept: wait limit expired");
            return {};
        }
    }
}

} // namespace nicfw
