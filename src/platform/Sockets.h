#pragma once

// The socket calls whose spelling differs between BSD sockets and Winsock,
// each once per platform (platform/posix/Sockets.cpp,
// platform/windows/Sockets.cpp). sockaddr_in, inet_pton, htons and the
// other common names come from the platform's SocketHeaders.h.
//
// A socket is an int on both: a Winsock SOCKET is a kernel handle value,
// which stays far below 2^31, and INVALID_SOCKET reads back as -1.

#include "platform/SocketHeaders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace nicfw {

// The error of this thread's last failed socket call, and its text.
int LastSocketError();
std::string SocketErrorText(int error);
// A non-blocking call found nothing to do, or a wait limit expired.
bool SocketWouldBlock(int error);
bool SocketAddressInUse(int error);
bool SocketInterrupted(int error);
// A non-blocking connect that goes on in the background.
bool SocketConnectPending(int error);

// The text of a getaddrinfo() result code.
std::string AddressLookupErrorText(int code);

// An IPv4 socket of `type` (SOCK_DGRAM, SOCK_STREAM) that no child process
// inherits; -1 on failure.
int OpenSocket(int type);
void CloseSocket(int socket);
bool SetSocketBlocking(int socket, bool blocking);
// Bounds every later blocking receive, send and accept on `socket` to `ms`.
bool SetSocketWaitLimit(int socket, int ms);
// Sends and receives through the interface `name` only (Linux: its name;
// Windows: an adapter's friendly name or index). False with `error` set.
bool BindSocketToInterface(int socket, const char* name, std::string& error);
// 1 once `socket` is writable (a connect has ended), 0 when `ms` passed,
// -1 on failure.
int WaitSocketWritable(int socket, int ms);
// True when a datagram or bytes wait on `socket` now; never waits.
bool SocketReadable(int socket);
// A connection taken from `listening`, not inheritable; -1 on failure.
int AcceptSocket(int listening, sockaddr_in& peer);
// One send, never raising SIGPIPE; the bytes sent or -1.
long SendOnSocket(int socket, const void* data, std::size_t length);
// One receive; the bytes received, 0 at the end, or -1.
long ReceiveOnSocket(int socket, void* buffer, std::size_t capacity);
// Where and when a datagram arrived, for a trace: the address it was sent
// to and the time the system took it in (microseconds since the epoch).
// Both stay zero where the system does not tell (Windows).
struct DatagramArrival {
    in_addr to{};
    std::int64_t at = 0;
};
// Asks the system to report each datagram's arrival on `socket`.
bool ReportDatagramArrivals(int socket);
// One pending datagram, at most `capacity` bytes of it kept; its full length
// (more than `capacity` when it was cut), or -1. With `arrival`, where and
// when it came, as far as ReportDatagramArrivals made the system tell.
long ReceiveDatagram(int socket, void* buffer, std::size_t capacity, sockaddr_in& from,
                     DatagramArrival* arrival = nullptr);

// Owns one socket and closes it when it goes out of scope.
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(int socket) : socket_(socket) {}
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.Release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~UniqueSocket() { Reset(); }

    int Get() const { return socket_; }
    bool Valid() const { return socket_ >= 0; }
    explicit operator bool() const { return Valid(); }

    int Release() { return std::exchange(socket_, -1); }
    void Reset(int socket = -1)
    {
        if (socket_ >= 0)
            CloseSocket(socket_);
        socket_ = socket;
    }

private:
    int socket_ = -1;
};

} // namespace nicfw
