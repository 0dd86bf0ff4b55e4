#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/Log.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nicfw {

using ftp::kLogCategory;

UniqueFd CreateListenSocket(int controlSocket, const FtpLimits& limits)
{
    UniqueFd listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening) {
        LogFailure(kLogCategory, "socket (listening): %s", std::strerror(errno));
        return {};
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0; // the system chooses
    if (bind(listening.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        LogFailure(kLogCategory, "bind (listening): %s", std::strerror(errno));
        return {};
    }
    if (listen(listening.Get(), ftp::kListenBacklog) != 0) {
        LogFailure(kLogCategory, "listen: %s", std::strerror(errno));
        return {};
    }
    // The receive limit of a listening socket bounds accept().
    if (!ftp::SetWaitLimit(listening.Get(), limits.exchangeMs))
        return {};
    return RequestDataConnection(controlSocket, std::move(listening));
}

UniqueFd RequestDataConnection(int controlSocket, UniqueFd listenSocket)
{
    sockaddr_in listening{};
    socklen_t length = sizeof listening;
    if (getsockname(listenSocket.Get(), reinterpret_cast<sockaddr*>(&listening), &length) != 0) {
        LogFailure(kLogCategory, "getsockname (listening): %s", std::strerror(errno));
        return {};
    }
    // The listening socket's own address is the wildcard; the card must
    // connect back to the address by which this host reaches it.
    sockaddr_in control{};
    length = sizeof control;
    if (getsockname(controlSocket, reinterpret_cast<sockaddr*>(&control), &length) != 0
        || control.sin_family != AF_INET) {
        LogFailure(kLogCategory, "getsockname (control): %s", std::strerror(errno));
        return {};
    }
    const std::uint32_t address = ntohl(control.sin_addr.s_addr);
    const std::uint16_t port = ntohs(listening.sin_port);
    char command[64];
    std::snprintf(command, sizeof command, NICFW_FTP_PORT_FORMAT, static_cast<int>(address >> 24),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF), port >> 8, port & 0xFF);
    if (!ftp::SendCommand(controlSocket, command))
        return {};
    // Whatever the card answers to PORT, a failed receive included, the
    // session goes on; STOR and the accept tell whether it worked.
    ftp::ReceiveReply(controlSocket, "PORT");
    return listenSocket;
}

UniqueFd AcceptDataConnection(UniqueFd listenSocket, const FtpLimits& limits)
{
    int accepted;
    do {
        accepted = accept4(listenSocket.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    UniqueFd data(accepted);
    if (!data) {
        LogFailure(kLogCategory, "accept: %s", ftp::ErrorText(errno));
        return {};
    }
    if (!ftp::SetWaitLimit(data.Get(), limits.exchangeMs))
        return {};
    return data; // the listening socket closes as this returns
}

} // namespace nicfw
