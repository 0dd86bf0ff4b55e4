#include "transfer/FtpControl.h"

#include "platform/Log.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nicfw::ftp {

const char* ErrorText(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK ? "wait limit expired" : std::strerror(error);
}

bool SetWaitLimit(int fd, int ms)
{
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0
        || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        LogFailure(kLogCategory, "setsockopt(SO_RCVTIMEO/SO_SNDTIMEO): %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool SendOnce(int fd, const void* data, std::size_t length, const char* what, TraceSink* trace)
{
    ssize_t sent;
    do {
        // MSG_NOSIGNAL: a card that closed the connection must fail the
        // send, not end the program with SIGPIPE.
        sent = send(fd, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        LogFailure(kLogCategory, "send (%s): %s", what, ErrorText(errno));
        return false;
    }
    if (trace != nullptr)
        trace->StreamSent(fd, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(sent)});
    if (static_cast<std::size_t>(sent) < length) {
        LogFailure(kLogCategory, "send (%s): wait limit expired after %zd of %zu bytes", what, sent, length);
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
    ssize_t received;
    do {
        received = recv(fd, reply, sizeof reply, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        LogFailure(kLogCategory, "recv (%s reply): %s", what, ErrorText(errno));
        return false;
    }
    LogHexDump(kLogCategory, "<-CARD", reply, static_cast<std::size_t>(received));
    if (trace != nullptr)
        trace->StreamReceived(fd, {reply, static_cast<std::size_t>(received)});
    return true;
}

} // namespace nicfw::ftp
