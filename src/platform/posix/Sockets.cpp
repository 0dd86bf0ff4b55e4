/*
 * Gives the socket layer its Linux form over BSD calls. IPv4 sockets are close-on-exec, and
 * failures come back as -1 or false with the reason in errno, which LastSocketError reads and the
 * Socket* predicates sort. ReceiveDatagram takes whole datagrams through recvmsg. Once
 * ReportDatagramArrivals has turned the options on, it also fills in the local address and the
 * kernel's arrival time from control messages.
 */
#include "platform/Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nicfw {

int LastSocketError() { return errno; }

std::string SocketErrorText(int error)
{
    // EAGAIN and EWOULDBLOCK are also what a receive or send gives when the limit set by
    // SetSocketWaitLimit runs out, hence the wording.
    return error == EAGAIN || error == EWOULDBLOCK ? "wait limit expired" : std::strerror(error);
}

bool SocketWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool SocketAddressInUse(int error) { return error == EADDRINUSE; }
bool SocketInterrupted(int error) { return error == EINTR; }
bool SocketConnectPending(int error) { return error == EINPROGRESS; }

std::string AddressLookupErrorText(int code) { return ::gai_strerror(code); }

int OpenSocket(int type)
{
    // Close-on-exec: a child started while the operation runs must not hold the port.
    return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
}

void CloseSocket(int socket) { ::close(socket); }

bool SetSocketBlocking(int socket, bool blocking)
{
    // A nonzero value makes calls return EAGAIN instead of waiting, so "on" is the inverse of
    // blocking.
    int on = blocking ? 0 : 1;
    return ::ioctl(socket, FIONBIO, &on) == 0;
}

bool SetSocketWaitLimit(int socket, int ms)
{
    timeval limit{};
    // Split into whole seconds and microseconds: 2500 ms gives 2 s and 500000 µs. The same limit
    // holds for receives and for sends.
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0
           && ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool BindSocketToInterface(int socket, const char* name, std::string& error)
{
    // No privilege needed for a socket that is not yet bound to a device.
    const std::size_t length = std::strlen(name);
    if (::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(length)) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

int WaitSocketWritable(int socket, int ms)
{
    pollfd writable{socket, POLLOUT, 0};
    int ready;
    // After a signal the poll starts again with the full ms, so the total wait can be longer. The
    // result is -1 on error, 0 when the time ran out, and 1 when the socket is writable or has an
    // error pending.
    do {
        ready = ::poll(&writable, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 ? -1 : ready;
}

bool SocketReadable(int socket)
{
    pollfd readable{socket, POLLIN, 0};
    // A zero timeout only checks and never waits; an error from poll reads as not readable.
    return ::poll(&readable, 1, 0) > 0;
}

int AcceptSocket(int listening, sockaddr_in& peer)
{
    socklen_t length = sizeof peer;
    return ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
}

long SendOnSocket(int socket, const void* data, std::size_t length)
{
    // MSG_NOSIGNAL: a peer that closed the connection must fail the send,
    // not end the program with SIGPIPE.
    return ::send(socket, data, length, MSG_NOSIGNAL);
}

long ReceiveOnSocket(int socket, void* buffer, std::size_t capacity)
{
    return ::recv(socket, buffer, capacity, 0);
}

bool ReportDatagramArrivals(int socket)
{
    int on = 1;
    return ::setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0
           && ::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0;
}

long ReceiveDatagram(int socket, void* buffer, std::size_t capacity, sockaddr_in& from, DatagramArrival* arrival)
{
    // MSG_TRUNC makes the kernel report the datagram's real length, so one
    // longer than the buffer is seen as such.
    iovec vector{buffer, capacity};
    // Room for exactly one packet-info message and one timestamp message, the two that
    // ReportDatagramArrivals turns on.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timeval))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket, &message, MSG_TRUNC);
    // On failure, or with no arrival wanted, the control messages are ignored. Any arrival field
    // that no message fills keeps its earlier value.
    if (got < 0 || arrival == nullptr)
        return got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival->to = info.ipi_addr;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
            timeval stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // Microseconds since the epoch: 5 s and 250 µs give 5000250.
            arrival->at = std::int64_t{stamp.tv_sec} * 1'000'000 + stamp.tv_usec;
        }
    }
    return got;
}

} // namespace nicfw
