#pragma once

#include "platform/SocketHeaders.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace nicfw {

// Where a run's traffic is recorded when the administrator asked for a
// trace (--trace FILE). The socket layer reports what it saw, the faces
// their dialogs, the route helper's runner the host changes. It only
// observes: nothing a sink does changes what is sent, when, or to whom.
// Secrets are masked before they reach it.
class TraceSink {
public:
    virtual ~TraceSink() = default;

    // One UDP datagram as it left or reached a socket of this host, with
    // both real ends. `originalLength` exceeds bytes.size() when the
    // receive cut the datagram. `at` is when it left, or when the kernel
    // took it in, which may be long before the read (microseconds since the
    // epoch); 0 for now.
    virtual void Datagram(const sockaddr_in& from, const sockaddr_in& to, std::span<const std::uint8_t> bytes,
                          std::size_t originalLength, std::int64_t at) = 0;

    // A TCP connection that socket `fd` holds from now on: connected by this
    // host (`openedHere`) or accepted from the peer.
    virtual void StreamOpened(int fd, bool openedHere) = 0;
    virtual void StreamSent(int fd, std::span<const std::uint8_t> bytes) = 0;
    // What a receive returned; empty when the peer closed its side.
    virtual void StreamReceived(int fd, std::span<const std::uint8_t> bytes) = 0;
    // This host closes the connection of `fd`.
    virtual void StreamClosed(int fd) = 0;

    // A dialog shown, a host change made: a comment on the next packet.
    virtual void Note(std::string_view text) = 0;
};

// Reports the close of a traced connection when it goes out of scope, so
// that every way out of a transfer ends the connection in the trace too.
// Declared after the descriptor it watches, it reports before that closes.
class TracedStream {
public:
    TracedStream(TraceSink* trace, int fd, bool openedHere) : trace_(trace), fd_(fd)
    {
        if (trace_ != nullptr && fd_ >= 0)
            trace_->StreamOpened(fd_, openedHere);
    }
    TracedStream(const TracedStream&) = delete;
    TracedStream& operator=(const TracedStream&) = delete;
    ~TracedStream() { Close(); }

    void Close()
    {
        if (trace_ != nullptr && fd_ >= 0)
            trace_->StreamClosed(fd_);
        fd_ = -1;
    }

private:
    TraceSink* trace_;
    int fd_;
};

} // namespace nicfw
