#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/Log.h"
#include "platform/ProgressWindow.h"
#include "platform/Wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nicfw {
namespace {

using ftp::kLogCategory;

// Connect, bounded by `limits.connectMs`: non-blocking with poll(), then back
// to blocking for the session.
bool ConnectWithin(int fd, const sockaddr_in& server, const FtpLimits& limits, const char* address)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        LogFailure(kLogCategory, "fcntl (control): %s", std::strerror(errno));
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        if (errno != EINPROGRESS) {
            LogFailure(kLogCategory, "connect %s:%d: %s", address, ftp::kServerPort, std::strerror(errno));
            return false;
        }
        pollfd writable{fd, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&writable, 1, limits.connectMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            LogFailure(kLogCategory, "connect %s:%d: %s", address, ftp::kServerPort,
                       ready == 0 ? "wait limit expired" : std::strerror(errno));
            return false;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            LogFailure(kLogCategory, "connect %s:%d: %s", address, ftp::kServerPort,
                       std::strerror(error != 0 ? error : errno));
            return false;
        }
    }
    if (fcntl(fd, F_SETFL, flags) != 0) {
        LogFailure(kLogCategory, "fcntl (control): %s", std::strerror(errno));
        return false;
    }
    return ftp::SetWaitLimit(fd, limits.exchangeMs);
}

UniqueFd OpenControlConnection(const char* selectedAddress, const FtpLimits& limits)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(ftp::kServerPort);
    if (inet_pton(AF_INET, selectedAddress, &server.sin_addr) != 1) {
        LogFailure(kLogCategory, "inet_pton \"%s\": not an IPv4 address", selectedAddress);
        return {};
    }
    UniqueFd control(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!control) {
        LogFailure(kLogCategory, "socket (control): %s", std::strerror(errno));
        return {};
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(control.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        LogFailure(kLogCategory, "bind (control): %s", std::strerror(errno));
        return {};
    }
    if (!ConnectWithin(control.Get(), server, limits, selectedAddress))
        return {};
    return control;
}

bool Exchange(int control, const char* command, const char* name, TraceSink* trace)
{
    return ftp::SendCommand(control, command, trace) && ftp::ReceiveReply(control, name, trace);
}

// Steps from USER to QUIT, under dialog 133. Every socket opened here is
// closed on return.
int StoreImage(Services& services, DialogHost& host, int control, std::span<const std::uint8_t> image,
               const FtpLimits& limits, DataPortRange dataPorts)
{
    TraceSink* trace = services.trace;
    if (!Exchange(control, ftp::kUserCommand, "USER", trace) || !Exchange(control, ftp::kTypeCommand, "TYPE", trace))
        return 0;
    WaitPumpingMs(services, ftp::kStepPauseMs);
    UniqueFd listening = CreateListenSocket(control, limits, dataPorts, trace);
    if (!listening)
        return 0;
    WaitPumpingMs(services, ftp::kStepPauseMs);
    // The card's connection to the listening socket waits in the backlog,
    // so the STOR reply is read before the accept.
    if (!Exchange(control, ftp::kStoreCommand, "STOR", trace))
        return 0;
    UniqueFd data = AcceptDataConnection(std::move(listening), control, limits);
    if (!data)
        return 0;
    TracedStream dataTrace(trace, data.Get(), false);
    WaitPumpingMs(services, ftp::kStepPauseMs);
    if (WriteDataChannel(services, host, data.Get(), image) != 1)
        return 0;
    // Closing the data connection ends the stored file for the card.
    dataTrace.Close();
    data.Reset();
    // This reply may be the one for the finished transfer or the one for QUIT.
    // The card has the whole image now and may already be restarting, so a
    // failure here must not stop the search for it and the settings' return.
    if (!Exchange(control, ftp::kQuitCommand, "QUIT", trace))
        LogFailure(kLogCategory, "QUIT after the complete image failed; counted as stored");
    return 1;
}

} // namespace

int UploadFirmware(Services& services, DialogHost& host, const char* selectedAddress,
                   std::span<const std::uint8_t> image, const FtpLimits& limits, DataPortRange dataPorts)
{
    UniqueFd control = OpenControlConnection(selectedAddress, limits);
    if (!control)
        return 0;
    TracedStream controlTrace(services.trace, control.Get(), true);
    if (!ftp::ReceiveReply(control.Get(), "greeting", services.trace))
        return 0;
    // Asked with the connection up, before any command reaches the card.
    if (host.RunMessageDialog(DialogId::ConfirmDownload) != 1)
        return 0;

    ProgressWindow downloading(DialogId::Downloading, host, services);
    // The window only informs; the session goes on without it.
    if (!downloading.Open())
        LogFailure(kLogCategory, "dialog 133 could not be opened");
    const int result = StoreImage(services, host, control.Get(), image, limits, dataPorts);
    controlTrace.Close();
    control.Reset();
    downloading.Close();
    return result;
}

} // namespace nicfw
