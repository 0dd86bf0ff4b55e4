#pragma once

#include "protocol/CardParameters.h"
#include "support/FakeClock.h"
#include "support/NetNamespace.h"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nicfw::test {

using Bytes = std::vector<std::uint8_t>;

// Builds a reply datagram item by item: "hbm", then tag, length, value.
class ReplyBuilder {
public:
    ReplyBuilder& Item(std::uint8_t tag, const Bytes& value);
    // A text item carrying its terminating zero byte.
    ReplyBuilder& Text(std::uint8_t tag, std::string_view text);
    ReplyBuilder& Mac(const std::array<std::uint8_t, 6>& mac) { return Item(0x00, Bytes(mac.begin(), mac.end())); }
    ReplyBuilder& Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Item(0x01, {a, b, c, d}); }
    ReplyBuilder& Name(std::string_view name) { return Text(0x07, name); }
    ReplyBuilder& Version(std::string_view version) { return Text(0xFB, version); }
    ReplyBuilder& HardwareType(std::string_view type) { return Text(0x16, type); }
    // Closes the list with item 0xFE.
    Bytes End() const;
    Bytes Build() const { return bytes_; }

private:
    Bytes bytes_{'h', 'b', 'm'};
};

// The record that these replies decode into, in order, as the settings read
// decodes them.
CardParameters DecodedReplies(const std::vector<Bytes>& replies);

// A full reply of card number `n`: MAC 00-00-4c-00-00-n, address 10.0.0.n,
// name "CARDn", version "1.00", hardware type `type`.
Bytes CardReply(int n, std::string_view type = "TYPEA");

// A private network namespace with only loopback, set up so that the tool's
// datagrams stay inside it: a default route on lo lets the broadcast to
// 255.255.255.255 go out and come straight back to sockets on lo, and
// 11.22.33.44 sits on lo so the temporary address can be answered too.
class PrivateLan {
public:
    PrivateLan();
    bool Ok() const { return ok_; }

private:
    ScopedNetNamespace ns_;
    bool ok_ = false;
};

#define NICFW_REQUIRE_LAN(lan)                                                          \
    do {                                                                                \
        if (!(lan).Ok())                                                                \
            GTEST_SKIP() << "needs root and iproute2 for a private network namespace"; \
    } while (0)

// One datagram that reached the fake card.
struct CardRequest {
    Bytes bytes;
    std::string destination;   // the address it was sent to
    std::int64_t tickMs;       // virtual time at which the card took it
};

// Stands in for one or more cards on virtual time: a UDP socket on port 8450
// that the pump drains every 10 virtual ms; `answer` gives the datagrams
// sent back to the request's sender, `replyDelayMs` after the request. As a
// card does, it answers from the address the request was sent to, and a
// broadcast from the address that the reply itself gives (item 0x01); the
// private LAN holds 10.0.0.0/24 on loopback for that.
class FakeCard {
public:
    using Answer = std::function<std::vector<Bytes>(const CardRequest&)>;
    // The source address of answer number `index` to `request`; "" keeps the card's own.
    using Source = std::function<std::string(const CardRequest& request, std::size_t index)>;

    FakeCard(FakePump& pump, FakeClock& clock, const char* bindAddress, Answer answer, int replyDelayMs = 0);
    FakeCard(const FakeCard&) = delete;
    FakeCard& operator=(const FakeCard&) = delete;
    ~FakeCard();

    bool Ok() const { return fd_ >= 0; }
    const std::vector<CardRequest>& Requests() const { return requests_; }
    int QueryCount() const;
    // Sends `bytes` from this card's socket to `address`:`port`.
    void SendTo(const char* address, std::uint16_t port, const Bytes& bytes) const;
    // Answers from other addresses (another host on the LAN) where `source` says so.
    void AnswerFrom(Source source) { source_ = std::move(source); }

private:
    void Serve();
    void Arm();

    FakePump& pump_;
    FakeClock& clock_;
    Answer answer_;
    Source source_;
    int replyDelayMs_;
    int fd_ = -1;
    std::vector<CardRequest> requests_;
    // Pump events may outlive the card; they check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Sends `bytes` to `to` from `source` (a local address), port 8450 of `fd`.
void SendFromAddress(int fd, const std::string& source, const sockaddr_in& to, const Bytes& bytes);

// Holds local port 8451 like a running datagram operation would.
class PortHolder {
public:
    PortHolder();
    ~PortHolder();
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool IsQuery(const Bytes& bytes);
bool IsSettingsWrite(const Bytes& bytes);

} // namespace nicfw::test
