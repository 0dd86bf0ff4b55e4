#include "platform/Sockets.h"

#include "platform/Adapters.h"
#include "platform/WinText.h"

#include <mswsock.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace nicfw {

int LastSocketError() { return WSAGetLastError(); }

std::string SocketErrorText(int error)
{
    return SocketWouldBlock(error) ? "wait limit expired" : WindowsErrorText(static_cast<unsigned long>(error));
}

// An expired SO_RCVTIMEO/SO_SNDTIMEO ends the call with WSAETIMEDOUT.
bool SocketWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT; }
bool SocketAddressInUse(int error) { return error == WSAEADDRINUSE; }
bool SocketInterrupted(int error) { return error == WSAEINTR; }
bool SocketConnectPending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

std::string AddressLookupErrorText(int code) { return ::gai_strerrorA(code); }

int OpenSocket(int type)
{
    const int protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    const SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    if (type == SOCK_DGRAM) {
        // Without this, an ICMP "port unreachable" for an earlier send ends
        // the next receive with WSAECONNRESET instead of the next datagram.
        BOOL report = FALSE;
        DWORD returned = 0;
        WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    }
    return static_cast<int>(s);
}

void CloseSocket(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }

bool SetSocketBlocking(int socket, bool blocking)
{
    u_long on = blocking ? 0 : 1;
    return ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0;
}

bool SetSocketWaitLimit(int socket, int ms)
{
    // Winsock takes the limit as a DWORD of milliseconds.
    const DWORD limit = static_cast<DWORD>(ms);
    const auto* value = reinterpret_cast<const char*>(&limit);
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, value, sizeof limit) == 0
           && ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDTIMEO, value, sizeof limit) == 0;
}

bool BindSocketToInterface(int socket, const char* name, std::string& error)
{
    const std::optional<Adapter> adapter = FindAdapter(name);
    if (!adapter) {
        error = "no such adapter";
        return false;
    }
    // IP_UNICAST_IF takes the index in network byte order; it picks the
    // interface of every send, broadcasts included.
    const DWORD index = htonl(adapter->index);
    if (::setsockopt(static_cast<SOCKET>(socket), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index),
                     sizeof index)
        != 0) {
        error = SocketErrorText(WSAGetLastError());
        return false;
    }
    return true;
}

int WaitSocketWritable(int socket, int ms)
{
    WSAPOLLFD writable{};
    writable.fd = static_cast<SOCKET>(socket);
    writable.events = POLLOUT;
    const int ready = ::WSAPoll(&writable, 1, ms);
    if (ready < 0)
        return -1;
    // A refused connect shows as POLLERR/POLLHUP; SO_ERROR then tells why.
    return ready;
}

bool SocketReadable(int socket)
{
    WSAPOLLFD readable{};
    readable.fd = static_cast<SOCKET>(socket);
    readable.events = POLLIN;
    return ::WSAPoll(&readable, 1, 0) > 0;
}

int AcceptSocket(int listening, sockaddr_in& peer)
{
    int length = sizeof peer;
    const SOCKET s = ::accept(static_cast<SOCKET>(listening), reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET)
        return -1;
    // Sockets are not inherited unless a child is started with them as
    // standard handles; clear the flag anyway, as SOCK_CLOEXEC does.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(s);
}

long SendOnSocket(int socket, const void* data, std::size_t length)
{
    // Winsock raises no signal for a closed peer.
    const int sent = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), static_cast<int>(length), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

long ReceiveOnSocket(int socket, void* buffer, std::size_t capacity)
{
    const int got = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), static_cast<int>(capacity), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// Winsock reports neither without WSARecvMsg; a trace then names the
// host's end as 0.0.0.0 and the read's time.
bool ReportDatagramArrivals(int) { return true; }

long ReceiveDatagram(int socket, void* buffer, std::size_t capacity, sockaddr_in& from, DatagramArrival*)
{
    // Winsock has no MSG_TRUNC: a cut datagram ends in WSAEMSGSIZE without
    // its length. Taking it whole into a buffer of the largest UDP payload
    // gives the real length, as on Linux.
    std::vector<char> whole(65536);
    int length = sizeof from;
    const int got = ::recvfrom(static_cast<SOCKET>(socket), whole.data(), static_cast<int>(whole.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (got == SOCKET_ERROR)
        return -1;
    std::memcpy(buffer, whole.data(), std::min(static_cast<std::size_t>(got), capacity));
    return got;
}

} // namespace nicfw
