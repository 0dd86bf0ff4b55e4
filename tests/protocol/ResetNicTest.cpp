/*
 * Tests ResetNic, which sends a card its saved settings and then polls it with queries. The fake
 * cards run on virtual time, and one real-time card runs on its own thread. Restarting builds an
 * Answer that records when the settings write arrived and stays silent to queries for silentMs
 * after it. The Reset fixture runs ResetNic on the fake clock and pump and checks that no
 * descriptor is leaked. The expected values describe one query per one-second window and a result
 * of 1 once a silent window is followed by an answered one. They expect 0 after 30 seconds, on a
 * held port, or for a call nested in a running operation.
 */
#include "FakeCard.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "protocol/CardSettings.h"
#include "protocol/Datagram.h"
#include "protocol/ResetNic.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

namespace nicfw::test {
namespace {

// Far beyond the 30-second limit, so a card with this silence never answers again within a run.
constexpr int kNever = 1'000'000'000;

// How a card takes the settings write.
struct Restart {
    bool answersWrite = false;
    int silentMs = 0;      // after the write; kNever: never back
    bool ignoresWrite = false;
    bool emptyAnswers = false;
};

FakeCard::Answer Restarting(Restart r)
{
    // Shared so that every copy of the returned std::function sees one write tick, while each
    // Restarting call starts with fresh state.
    auto writeAt = std::make_shared<std::optional<std::int64_t>>();
    return [r, writeAt](const CardRequest& request) -> std::vector<Bytes> {
        // emptyAnswers still sends one datagram, just with no bytes, which must not count as an
        // answer.
        const std::vector<Bytes> answer{r.emptyAnswers ? Bytes{} : CardReply(1)};
        if (IsSettingsWrite(request.bytes)) {
            // ignoresWrite leaves writeAt empty, so every query is answered and the card never
            // falls silent.
            if (!r.ignoresWrite)
                *writeAt = request.tickMs;
            return r.answersWrite ? answer : std::vector<Bytes>{};
        }
        if (!IsQuery(request.bytes))
            return {};
        // With the write at 0 and silentMs 1000, a query drained at 999 gets nothing and one
        // drained at 1000 is answered.
        const bool restarting = writeAt->has_value() && request.tickMs - **writeAt < r.silentMs;
        return restarting ? std::vector<Bytes>{} : answer;
    };
}

struct Reset : ::testing::Test {
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    PrivateLan lan;
    CardParameters saved = [] {
        CardParameters record;
        ClearCardParameters(record);
        std::strcpy(record.cardName, "PRINTER1");
        record.baudIndex = 6;
        return record;
    }();

    int RunReset(const char* address = "127.0.0.1")
    {
        // Descriptors are counted around the call, so every socket ResetNic opens must be closed
        // again by the time it returns.
        const int fds = CountOpenFds();
        const int result = ResetNic(services, address, saved);
        EXPECT_EQ(CountOpenFds(), fds);
        return result;
    }
};

TEST_F(Reset, PollsUntilSilentThenAnswering)
{
    NICFW_REQUIRE_LAN(lan);
    struct Case {
        const char* title;
        Restart restart;
        int result;
        std::int64_t tookMs;   // the windows end on the tick exactly
        int queries;
    };
    // For silentMs 2500, queries at 0, 1000 and 2000 go unanswered and the one at 3000 is
    // answered, so the run ends at 4000 after 4 queries; the never-answering rows run all 30
    // windows.
    const Case cases[] = {
        {"silent one window, then back", {.silentMs = 1'000}, 1, 2'000, 2},
        {"write answered, then silent, then back", {.answersWrite = true, .silentMs = 1'500}, 1, 3'000, 3},
        {"silent two windows, then back", {.silentMs = 2'500}, 1, 4'000, 4},
        {"never falls silent", {.ignoresWrite = true}, 0, 30'000, 30},
        {"never comes back", {.silentMs = kNever}, 0, 30'000, 30},
        {"empty datagrams are no answer", {.silentMs = 1'000, .emptyAnswers = true}, 0, 30'000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh card per case, so the request log and the write tick start empty.
        FakeCard card(pump, clock, "0.0.0.0", Restarting(c.restart));
        ASSERT_TRUE(card.Ok());
        const std::int64_t start = clock.TickMs();
        EXPECT_EQ(RunReset(), c.result);
        EXPECT_EQ(clock.TickMs() - start, c.tookMs);
        ASSERT_FALSE(card.Requests().empty());
        EXPECT_TRUE(IsSettingsWrite(card.Requests()[0].bytes));
        EXPECT_EQ(card.QueryCount(), c.queries);
    }
}

TEST_F(Reset, SendsTheCardItsOwnSettingsOnce)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", Restarting({.silentMs = 1'000}));
    ASSERT_TRUE(card.Ok());
    CardParameters expected = saved;
    std::uint8_t body[kMaxSettingsWrite + 1];
    const int length = EncodeSettingsWrite(expected, body);

    EXPECT_EQ(RunReset("127.0.0.9"), 1);
    const auto& requests = card.Requests();
    // The write, one query in the silent window and one in the answered window.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].destination, "127.0.0.9");
    // The datagram carries two bytes ahead of the encoded body, so the comparison starts at offset
    // 2.
    ASSERT_EQ(requests[0].bytes.size(), static_cast<std::size_t>(length) + 2);
    EXPECT_EQ(0, std::memcmp(requests[0].bytes.data() + 2, body, length));
    EXPECT_EQ(saved.baudRate, 9600);   // the encoder's rewrite of the baud fields
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(IsQuery(requests[i].bytes));
}

TEST_F(Reset, NoCardAtTheAddressGivesZeroAfterThirtySeconds)
{
    NICFW_REQUIRE_LAN(lan);
    const std::int64_t start = clock.TickMs();
    // Nothing is bound in this test, so every window stays silent up to the limit.
    EXPECT_EQ(RunReset("127.0.0.2"), 0);
    EXPECT_EQ(clock.TickMs() - start, 30'000);
}

TEST_F(Reset, OnlyTheCardsOwnDatagramsAnswerAWindow)
{
    NICFW_REQUIRE_LAN(lan);
    struct Case {
        const char* title;
        const char* from;   // nullptr: the card's own socket (127.0.0.1:8450)
        std::uint16_t port;
        int result;
        std::int64_t tookMs;
    };
    // The card never answers queries, so only the stray byte can answer a window; the first case
    // succeeds at 2000, after one silent window and the window the byte lands in.
    const Case cases[] = {
        // One byte that is no reply: the second window counts as answered.
        {"the card, whatever it sends", nullptr, 0, 1, 2'000},
        // Another host's datagrams would hide the card's silence for good.
        {"another host", "127.0.0.66", 8450, 0, 30'000},
        {"the card's address, another port", "127.0.0.1", 9999, 0, 30'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FakeCard card(pump, clock, "0.0.0.0", Restarting({.silentMs = kNever}));
        ASSERT_TRUE(card.Ok());
        const std::int64_t start = clock.TickMs();
        // From 1.5 s on, once in every window, while this case runs.
        const auto running = std::make_shared<bool>(true);
        // Sends at 1500, 2500, … 30500: mid-window, from the second window on.
        for (int at = 1'500; at < 31'000; at += 1'000) {
            // The card is captured by reference and destroyed at the end of each case, so running
            // is cleared afterwards to stop the events still pending on the pump.
            pump.After(at, [&card, c, running] {
                if (!*running)
                    return;
                const Bytes byte{0x00};
                if (c.from == nullptr) {
                    // Sent to kLocalPort, where ResetNic listens, from the card's own socket on
                    // port 8450.
                    card.SendTo("127.0.0.1", kLocalPort, byte);
                    return;
                }
                UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_port = htons(c.port);
                inet_pton(AF_INET, c.from, &local.sin_addr);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kLocalPort);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                // Nothing is sent if the chosen source cannot be bound.
                if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
                    sendto(fd.Get(), byte.data(), byte.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            });
        }
        EXPECT_EQ(RunReset(), c.result);
        EXPECT_EQ(clock.TickMs() - start, c.tookMs);
        *running = false;
    }
}

TEST_F(Reset, LimitIsCheckedOnTheWholeSecondClock)
{
    NICFW_REQUIRE_LAN(lan);
    // Starting just before a second boundary: the 30 seconds are counted from
    // the whole second in which the call started.
    clock.Advance(999);
    FakeCard card(pump, clock, "0.0.0.0", Restarting({.ignoresWrite = true}));
    ASSERT_TRUE(card.Ok());
    const std::int64_t start = clock.TickMs();
    EXPECT_EQ(RunReset(), 0);
    EXPECT_GE(clock.TickMs() - start, 29'000);
    EXPECT_LE(clock.TickMs() - start, 31'000);
}

TEST_F(Reset, PortAlreadyHeldFailsAtOnceWithoutSending)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", Restarting({.silentMs = 1'000}));
    // Made after the card and bound to kLocalPort, so ResetNic's own bind fails.
    PortHolder holder;
    ASSERT_TRUE(card.Ok() && holder.Ok());
    const std::int64_t start = clock.TickMs();
    EXPECT_EQ(RunReset(), 0);
    // The clock has not moved, so the failure comes before any window.
    EXPECT_EQ(clock.TickMs(), start);
    // Gives the card one more chance to drain a datagram, so a write sent before the failure would
    // show up in Requests.
    pump.WaitForActivity(50);
    pump.DispatchPending();
    EXPECT_TRUE(card.Requests().empty());
}

TEST_F(Reset, NestedOperationsFailAtBindWhileTheFirstCompletes)
{
    NICFW_REQUIRE_LAN(lan);
    FakeCard card(pump, clock, "0.0.0.0", Restarting({.silentMs = 1'000}));
    ASSERT_TRUE(card.Ok());
    std::optional<int> nestedReset, nestedRead;
    int nestedFds = -1;
    // At 500 ms, inside the first operation's first window, where kLocalPort is already bound.
    pump.After(500, [&] {
        const int fds = CountOpenFds();
        CardParameters other = saved;
        nestedReset = ResetNic(services, "127.0.0.1", other);
        nestedRead = ReadCardSettings(services, "127.0.0.1", other);
        // The nested calls must close whatever they opened before returning 0.
        nestedFds = CountOpenFds() - fds;
    });
    EXPECT_EQ(RunReset(), 1);
    EXPECT_EQ(nestedReset, 0);
    EXPECT_EQ(nestedRead, 0);
    EXPECT_EQ(nestedFds, 0);
    // Only the first operation's write and queries reached the card.
    EXPECT_EQ(card.Requests().size(), 3u);
}

// ---- real time --------------------------------------------------------------

// A card on its own thread (in the test's namespace): silent for one second
// after a settings write, answering queries otherwise.
class ThreadCard {
public:
    ThreadCard()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(kCardPort);
        // The local address is left zero, so the card listens on every address; the thread starts
        // only once the bind has succeeded.
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        if (ok_)
            thread_ = std::thread([this] { Run(); });
    }
    ~ThreadCard()
    {
        // Run polls with a 20 ms timeout, so it sees stop_ soon; joining before close keeps the
        // thread off a closed descriptor.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    void Run()
    {
        SystemClock clock;
        // Zero means queries are answered before any write arrives.
        std::int64_t silentUntil = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buffer[600];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0)
                continue;
            const Bytes request(buffer, buffer + got);
            // Each write restarts one second of silence from when it was received; queries before
            // then are dropped, not delayed.
            if (IsSettingsWrite(request))
                silentUntil = clock.TickMs() + 1'000;
            else if (IsQuery(request) && clock.TickMs() >= silentUntil) {
                const Bytes reply = CardReply(1);
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
            }
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // CPU time of the whole process, the card's thread included.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(ResetNicRealTime, RestartingCardSucceedsWithoutSpinning)
{
    PrivateLan lan;
    NICFW_REQUIRE_LAN(lan);
    ThreadCard card;   // started after the namespace switch, so it lives in it
    ASSERT_TRUE(card.Ok());
    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};
    CardParameters saved;
    ClearCardParameters(saved);

    const int fds = CountOpenFds();
    const std::int64_t start = clock.TickMs();
    const double cpuStart = CpuSeconds();
    EXPECT_EQ(ResetNic(services, "127.0.0.1", saved), 1);
    const std::int64_t took = clock.TickMs() - start;
    const double cpu = CpuSeconds() - cpuStart;
    EXPECT_EQ(CountOpenFds(), fds);
    // One silent window after the write, one answered: about 2 s.
    EXPECT_GE(took, 1'900);
    EXPECT_LE(took, 3'500);
    // CPU must stay under a tenth of wall time: a 2 s reset may use less than 0.2 s.
    EXPECT_LT(cpu, 0.1 * static_cast<double>(took) / 1000.0) << "the windows must sleep, not spin";
}

} // namespace
} // namespace nicfw::test
