/*
 * Test doubles for the card protocol, run on the fake clock and pump. ReplyBuilder assembles reply
 * datagrams as tag, length and value items after a fixed prefix. PrivateLan sets up loopback
 * inside a private network namespace. FakeCard binds a nonblocking UDP socket and re-arms itself
 * on the pump every 10 virtual ms to drain it. Each datagram it drains is logged as a CardRequest,
 * with the destination read from IP_PKTINFO, and handed to the Answer callback; the replies go
 * back to the sender from a chosen source address, either at once or after replyDelayMs. A shared
 * alive flag keeps pump events that outlive the card from touching it.
 */
#include "FakeCard.h"

#include "protocol/CardParameters.h"
#include "protocol/CardTable.h"
#include "protocol/Datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace nicfw::test {

ReplyBuilder& ReplyBuilder::Item(std::uint8_t tag, const Bytes& value)
{
    bytes_.push_back(tag);
    // The length is a single byte, so a value must stay under 256 bytes for the length to match
    // what follows.
    bytes_.push_back(static_cast<std::uint8_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
}

ReplyBuilder& ReplyBuilder::Text(std::uint8_t tag, std::string_view text)
{
    Bytes value(text.begin(), text.end());
    // "CARD1" becomes a 6-byte value: five characters plus the zero, encoded as tag, 6, bytes.
    value.push_back(0);
    return Item(tag, value);
}

Bytes ReplyBuilder::End() const
{
    // Works on a copy, so the builder stays open and calling End twice never stacks two
    // terminators; Build returns the items without one.
    ReplyBuilder closed = *this;
    closed.Item(0xFE, {0x00});
    return closed.bytes_;
}

CardParameters DecodedReplies(const std::vector<Bytes>& replies)
{
    CardParameters record;
    ClearCardParameters(record);
    for (const Bytes& reply : replies)
        DecodeCardReply(record, reply.data() + 3, static_cast<int>(reply.size()) - 3);
    return record;
}

Bytes CardReply(int n, std::string_view type)
{
    const auto low = static_cast<std::uint8_t>(n);
    return ReplyBuilder()
        .Mac({0x00, 0x00, 0x4C, 0x00, 0x00, low})
        .Ip(10, 0, 0, low)
        .Name("CARD" + std::to_string(n))
        .HardwareType(type)
        .Version("1.00")
        .End();
}

PrivateLan::PrivateLan()
{
    // Only ever inside the namespace made above: nothing here touches the
    // machine's own network.
    if (!ns_.Ok())
        return;
    // && stops at the first command that fails, leaving ok_ false so NICFW_REQUIRE_LAN skips the
    // test.
    ok_ = RunIp({"route", "add", "default", "dev", "lo", "src", "127.0.0.1"})
        && RunIp({"addr", "add", "11.22.33.44/32", "dev", "lo"})
        && RunIp({"addr", "add", "10.0.0.254/24", "dev", "lo"});
}

namespace {

sockaddr_in MakeAddress(const char* address, std::uint16_t port)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    inet_pton(AF_INET, address, &out.sin_addr);
    return out;
}

// A card answers from the address it was asked at; a broadcast from its own.
std::string OwnAddress(const CardRequest& request, const Bytes& reply)
{
    // A datagram sent to a specific address is answered from that address; only a broadcast needs
    // the address decoded out of the reply.
    if (request.destination != "255.255.255.255")
        return request.destination;
    // An empty string makes SendFromAddress attach no source, so the kernel chooses one.
    if (!IsReply(reply.data(), static_cast<std::ptrdiff_t>(reply.size())))
        return {};
    CardParameters record;
    ClearCardParameters(record);
    DecodeCardReply(record, reply.data() + 3, static_cast<int>(reply.size()) - 3);
    // A zero first octet is taken to mean no usable address item.
    if (record.ipAddress[0] == 0)
        return {};
    char text[20];
    FormatIpText(record.ipAddress, text);
    return text;
}

} // namespace

void SendFromAddress(int fd, const std::string& source, const sockaddr_in& to, const Bytes& bytes)
{
    iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    // Sized and aligned for exactly one control message carrying an in_pktinfo.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    in_pktinfo info{};
    // ipi_spec_dst sets the local source address of the datagram; ipi_ifindex stays 0, so routing
    // still picks the interface.
    if (!source.empty() && inet_pton(AF_INET, source.c_str(), &info.ipi_spec_dst) == 1) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    sendmsg(fd, &message, 0);
}

FakeCard::FakeCard(FakePump& pump, FakeClock& clock, const char* bindAddress, Answer answer, int replyDelayMs)
    : pump_(pump), clock_(clock), answer_(std::move(answer)), replyDelayMs_(replyDelayMs)
{
    // Nonblocking so that Serve's drain loop ends when recvmsg finds the queue empty.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1;
    // Literal, not the code's constant: a wrong constant must not move both ends.
    const sockaddr_in local = MakeAddress(bindAddress, 8450);
    // IP_PKTINFO lets Serve learn each datagram's destination. On any failure the socket is closed
    // and fd_ stays -1, so Ok() is false and Arm never runs.
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
        || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
    Arm();
}

FakeCard::~FakeCard()
{
    *alive_ = false;
    if (fd_ >= 0)
        close(fd_);
}

int FakeCard::QueryCount() const
{
    return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                          [](const CardRequest& r) { return IsQuery(r.bytes); }));
}

void FakeCard::SendTo(const char* address, std::uint16_t port, const Bytes& bytes) const
{
    const sockaddr_in to = MakeAddress(address, port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FakeCard::Arm()
{
    // The lambda holds its own copy of the shared flag, so the check stays valid after the card is
    // destroyed; `this` is used only once the flag is true.
    pump_.After(10, [this, alive = alive_] {
        if (!*alive)
            return;
        Serve();
        Arm();
    });
}

void FakeCard::Serve()
{
    // Drains every queued datagram in one pass and stops at the first recvmsg failure, normally
    // the empty queue.
    for (;;) {
        std::uint8_t buffer[2048];
        alignas(cmsghdr) char control[256];
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd_, &message, 0);
        if (got < 0)
            return;
        // tickMs is the drain time, so it can trail the arrival by up to one 10 ms period.
        CardRequest request{Bytes(buffer, buffer + got), {}, clock_.TickMs()};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                request.destination = text;
            }
        }
        requests_.push_back(request);
        std::vector<Bytes> replies = answer_ ? answer_(request) : std::vector<Bytes>{};
        std::vector<std::string> sources;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            // A source_ result wins; an empty result falls back to the card's own address for this
            // reply.
            std::string source = source_ ? source_(request, i) : std::string();
            if (source.empty())
                source = OwnAddress(request, replies[i]);
            sources.push_back(source);
        }
        // Captures copies of fd, sender and replies, with the sources fixed at request time, so a
        // delayed send needs nothing from the card itself.
        auto send = [fd = fd_, from, replies = std::move(replies), sources = std::move(sources)] {
            for (std::size_t i = 0; i < replies.size(); ++i)
                SendFromAddress(fd, sources[i], from, replies[i]);
        };
        // A delayed send checks alive_ first, because the destructor closes the descriptor
        // captured here.
        if (replyDelayMs_ > 0)
            pump_.After(replyDelayMs_, [send, alive = alive_] {
                if (*alive)
                    send();
            });
        else
            send();
    }
}

PortHolder::PortHolder()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Bound on every local address, so a later bind of kLocalPort by the code under test finds the
    // port taken.
    const sockaddr_in local = MakeAddress("0.0.0.0", kLocalPort);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
        fd_ = fd;
    else if (fd >= 0)
        close(fd);
}

PortHolder::~PortHolder()
{
    if (fd_ >= 0)
        close(fd_);
}

bool IsQuery(const Bytes& bytes)
{
    // The query as the cards know it, written out rather than taken from the code.
    return bytes == Bytes{0x21, 0x03, 0x48, 0x42, 0x4D, 0x01, 0x00};
}

bool IsSettingsWrite(const Bytes& bytes)
{
    // Needs at least one byte after the six-byte header, so a bare header does not count as a
    // write.
    return bytes.size() > 6 && bytes[0] == 0x21 && bytes[1] == 0x03 && bytes[2] == 'H' && bytes[3] == 'B'
        && bytes[4] == 'M' && bytes[5] == 0x02;
}

} // namespace nicfw::test
