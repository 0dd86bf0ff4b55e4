#include "transfer/FtpControl.h"
#include "transfer/Upload.h"

#include "platform/Log.h"
#include "platform/ProgressWindow.h"
#include "platform/Wait.h"

#include "platform/Sockets.h"

#include <cstring>

namespace nicfw {
namespace {

using ftp::kLogCategory;

// Connect, bounded by `limits.connectMs`: non-blocking with poll(), then back
// to blocking for the session.
bool ConnectWithin(int fd, const sockaddr_in& server, const FtpLimits& limits, const char* address)
{
    if (!SetSocketBlocking(fd, false)) {
        LogFailure(kLogCategory, "fcntl (control): %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        const int error = LastSocketError();
        if (!SocketConnectPending(error)) {
            LogFailure(kLogCategory, "connect %s:%d: %s", address, ftp::kServerPort, SocketErrorText(error).c_str());
            return false;
        }
        const int ready = WaitSocketWritable(fd, limits.connectMs);
        if (ready <= 0) {
            LogFailure(kLogCategory, "connect %s:%d: %s", address, ftp::kServerPort,
                       ready == 0 ? "wait limit expired" : SocketErrorText(LastSocketError()).c_str());
            return false;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) != 0 || failure != 0) {
            LogFailure(kLogCategory, "connect %s:%d: %s", address, ftp::kServerPort,
                       SocketErrorText(failure != 0 ? failure : LastSocketError()).c_str());
            return false;
        }
    }
    if (!SetSocketBlocking(fd, true)) {
        LogFailure(kLogCategory, "fcntl (control): %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    return ftp::SetWaitLimit(fd, limits.exchangeMs);
}

UniqueSocket OpenControlConnection(const char* selectedAddress, const FtpLimits& limits)
{
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(ftp::kServerPort);
    if (inet_pton(AF_INET, selectedAddress, &server.sin_addr) != 1) {
        LogFailure(kLogCategory, "inet_pton \"%s\": not an IPv4 address", selectedAddress);
        return {};
    }
    UniqueSocket control(OpenSocket(SOCK_STREAM));
    if (!control) {
        LogFailure(kLogCategory, "socket (control): %s", SocketErrorText(LastSocketError()).c_str());
        return {};
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(control.Get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        LogFailure(kLogCategory, "bind (control): %s", SocketErrorText(LastSocketError()).c_str());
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
    UniqueSocket listening = CreateListenSocket(control, limits, dataPorts, trace);
    if (!listening)
        return 0;
    WaitPumpingMs(services, ftp::kStepPauseMs);
    // The card's connection to the listening socket waits in the backlog,
    // so the STOR reply is read before the accept.
    if (!Exchange(control, ftp::kStoreCommand, "STOR", trace))
        return 0;
    UniqueSocket data = AcceptDataConnection(std::move(listening), control, limits);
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
    UniqueSocket control = OpenControlConnection(selectedAddress, limits);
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
