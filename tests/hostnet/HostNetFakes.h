#pragma once

#include "hostnet/CardQueries.h"
#include "hostnet/CardRoutes.h"
#include "hostnet/InterfaceLookup.h"
#include "platform/ProcessRunner.h"
#include "support/FakeClock.h"
#include "support/RecordingDialogHost.h"

#include <functional>
#include <string>
#include <vector>

namespace nicfw::test {

// What happens outside, in order: "start <line>", "end <line> =<code>",
// "query ..." lines.
using Journal = std::vector<std::string>;

// How one faked command behaves.
struct FakeCommand {
    bool starts = true;
    int runningPolls = 0; // polls that still answer Running
    int exitCode = 0;
    std::string errorOutput;
};

inline const FakeCommand kNotStarting{false, 0, 0, ""};

// Records every command line and plays each as its behaviour says.
class RecordingRunner final : public ProcessRunner {
public:
    explicit RecordingRunner(Journal& journal) : journal_(journal) {}

    std::unique_ptr<ChildProcess> Start(const CommandLine& argv) override;

    // Started lines, joined, in order.
    std::vector<std::string> Lines() const;
    // Children started and not yet seen to end.
    int unfinished = 0;
    std::function<FakeCommand(const CommandLine&)> behaviour = [](const CommandLine&) { return FakeCommand{}; };
    std::vector<CommandLine> started;

private:
    Journal& journal_;
};

// Answers for the cards.
class ScriptedQueries final : public CardQueries {
public:
    ScriptedQueries(Journal& journal, FakeClock& clock, RecordingRunner& runner)
        : journal_(journal), clock_(clock), runner_(runner)
    {
    }

    int QueryCardAtAddress(int mode, const char* macText) override;
    // Takes a second of virtual time, like the real query's wait.
    int QueryRestartedCard(const char* address, CardParameters& record) override;

    int cardAtAddress = 1;
    // Fills the record and gives the result of each QueryRestartedCard.
    std::function<int(CardParameters&)> restarted = [](CardParameters&) { return 0; };
    int restartedQueries = 0;
    std::vector<std::string> restartedAddresses;
    // Children still running when a query was made.
    int unfinishedAtQuery = 0;

private:
    Journal& journal_;
    FakeClock& clock_;
    RecordingRunner& runner_;
};

class FixedInterfaces final : public InterfaceLookup {
public:
    std::string InterfaceHolding(const Ipv4Bytes& address) override
    {
        return address == Ipv4Bytes{10, 77, 0, 1} ? "br-test" : "";
    }
};

// The card that the tests download to, and the host.
inline constexpr char kHost[] = "10.77.0.1";
inline constexpr char kCardIp[] = "10.77.0.5";
inline constexpr char kCardMac[] = "00-00-4c-01-02-03";
inline constexpr std::uint8_t kCardMacBytes[6] = {0x00, 0x00, 0x4c, 0x01, 0x02, 0x03};

CardEntry MakeEntry(const char* ip, const char* mac);
// A reply from a card at `ip` with `mac`.
void FillReply(CardParameters& record, std::array<std::uint8_t, 4> ip, const std::uint8_t (&mac)[6]);

struct HostNetFixture {
    Journal journal;
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    RecordingDialogHost dialogs;
    RecordingRunner runner{journal};
    FixedInterfaces interfaces;
    ScriptedQueries queries{journal, clock, runner};
    HostNet net{services, dialogs, runner, interfaces, queries};
};

} // namespace nicfw::test
