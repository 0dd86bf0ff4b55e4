/*
 * Low-level steps of the FTP control and data exchange: a per-socket wait limit, one bounded send,
 * one command send and one reply receive. The send and the receive retry only when the socket call
 * was interrupted. Every function logs its failure under the ftp category and returns false.
 * Callers chain SendCommand before ReceiveReply on a socket that SetWaitLimit has already bounded.
 */
#include "transfer/FtpControl.h"

#include "platform/Log.h"
#include "platform/Sockets.h"

#include <cstring>
#include <string>

namespace nicfw::ftp {

bool SetWaitLimit(int fd, int ms)
{
    if (!SetSocketWaitLimit(fd, ms)) {
        LogFailure(kLogCategory, "setsockopt(SO_RCVTIMEO/SO_SNDTIMEO): %s", SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    return true;
}

bool SendOnce(int fd, const void* data, std::size_t length, const char* what, TraceSink* trace)
{
    long sent;
    do {
        // A card that closed the connection fails the send; it never
        // raises SIGPIPE.
        sent = SendOnSocket(fd, data, length);
    } while (sent < 0 && SocketInterrupted(LastSocketError()));
    if (sent < 0) {
        LogFailure(kLogCategory, "send (%s): %s", what, SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    // The trace gets the bytes actually sent, even when the send was cut short and fails just
    // below.
    if (trace != nullptr)
        trace->StreamSent(fd, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(sent)});
    if (static_cast<std::size_t>(sent) < length) {
        LogFailure(kLogCategory, "send (%s): wait limit expired after %ld of %zu bytes", what, sent, length);
        return false;
    }
    return true;
}

bool SendCommand(int fd, const char* command, TraceSink* trace)
{
    const std::size_t length = std::strlen(command);
    LogHexDump(kLogCategory, "->CARD", reinterpret_cast<const std::uint8_t*>(command), length);
    // The log names the command without its line end.
    const std::string what(command, length >= 2 ? length - 2 : length);
    return SendOnce(fd, command, length, what.c_str(), trace);
}

bool ReceiveReply(int fd, const char* what, TraceSink* trace)
{
    std::uint8_t reply[kReplySize];
    long received;
    do {
        received = ReceiveOnSocket(fd, reply, sizeof reply);
    } while (received < 0 && SocketInterrupted(LastSocketError()));
    if (received < 0) {
        LogFailure(kLogCategory, "recv (%s reply): %s", what, SocketErrorText(LastSocketError()).c_str());
        return false;
    }
    // Zero bytes, a closed connection, still succeeds and is logged as an empty dump.
    LogHexDump(kLogCategory, "<-CARD", reply, static_cast<std::size_t>(received));
    if (trace != nullptr)
        trace->StreamReceived(fd, {reply, static_cast<std::size_t>(received)});
    return true;
}

} // namespace nicfw::ftp
