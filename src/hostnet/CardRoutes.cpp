/*
 * Prepares the host so that a selected card can be reached, and finds the card again after a
 * restart. PrepareCardRoute runs host route and static ARP commands through the HostNet process
 * runner, then asks the card through CardQueries. The restart functions query repeatedly until the
 * saved MAC answers or the time runs out. All process, interface and network access goes through
 * the HostNet references, and failures are logged and returned as 0.
 */
#include "hostnet/CardRoutes.h"

#include "hostnet/HostCommands.h"
#include "hostnet/RunHidden.h"
#include "platform/Log.h"
#include "platform/ProgressWindow.h"
#include "platform/Wait.h"
#include "protocol/Datagram.h"

#include <cstring>
#include <optional>
#include <string>

namespace nicfw {
namespace {

constexpr char kCategory[] = "hostnet";
constexpr std::int64_t kPingIntervalSeconds = 120;
// Each probe period lasts kRestartProbeSeconds, which is 30 seconds.
constexpr std::int64_t kWaitingPeriodSeconds = kRestartProbeSeconds;
constexpr int kQueryPauseSeconds = 3;
constexpr Ipv4Bytes kTemporaryBytes = {11, 22, 33, 44};

struct HostSide {
    Ipv4Bytes address;
    std::string interfaceName;
};

// Parses the host's dotted address and finds the interface that holds it. Either failure is logged
// and gives no result, which callers turn into 0 or an early return.
std::optional<HostSide> ResolveHost(HostNet& net, const char* hostAddress)
{
    const std::optional<Ipv4Bytes> address = ParseIpv4(hostAddress);
    if (!address) {
        LogFailure(kCategory, "host address is not an IPv4 address");
        return std::nullopt;
    }
    std::string interfaceName = net.interfaces.InterfaceHolding(*address);
    if (interfaceName.empty()) {
        LogFailure(kCategory, "no network interface holds the host address %s", hostAddress);
        return std::nullopt;
    }
    return HostSide{*address, std::move(interfaceName)};
}

void LogCommandFailure(const CommandLine& argv, int exitCode, const std::string& errorOutput)
{
    LogFailure(kCategory, "%s: exit %d: %s", JoinCommandLine(argv).c_str(), exitCode, errorOutput.c_str());
}

// A route or neighbour command whose failure ends the preparation: without
// the entry the card cannot be told apart from no card at all.
bool RunRequired(HostNet& net, const CommandLine& argv)
{
    std::string errorOutput;
    const int exitCode = RunHidden(net.services, net.processes, argv, &errorOutput);
    if (exitCode != 0)
        LogCommandFailure(argv, exitCode, errorOutput);
    return exitCode == 0;
}

// The same for a command started earlier: usually it has ended by now.
bool FinishRequired(HostNet& net, const CommandLine& argv, ChildProcess& child)
{
    std::string errorOutput;
    // A child that has already ended is read once without waiting, and a Failed state counts as
    // exit -1.
    const ProcessStatus status = child.Poll();
    int exitCode;
    if (status.state == ProcessStatus::Running) {
        exitCode = WaitForChild(net.services, child, &errorOutput);
    } else {
        exitCode = status.state == ProcessStatus::Ended ? status.exitCode : -1;
        errorOutput = child.ErrorOutput();
    }
    if (exitCode != 0)
        LogCommandFailure(argv, exitCode, errorOutput);
    return exitCode == 0;
}

// At most one ping in 120 seconds; its outcome is not looked at, it only
// gets the card into the host's ARP cache.
void PingWhenDue(HostNet& net, const Ipv4Bytes& card, std::int32_t& pingDone, std::int32_t& lastPingTime)
{
    // Only more than 120 seconds clears the flag. A call 130 s after the last ping pings again,
    // while one after 100 s does not.
    if (net.services.clock.Seconds() - lastPingTime > kPingIntervalSeconds)
        pingDone = 0;
    if (pingDone)
        return;
    RunHidden(net.services, net.processes, PingCommand(card));
    pingDone = 1;
    // The caller keeps pingDone and lastPingTime between calls; this function only reads and sets
    // them.
    lastPingTime = static_cast<std::int32_t>(net.services.clock.Seconds());
}

bool SameMac(const CardParameters& a, const CardParameters& b)
{
    return std::memcmp(a.macAddress, b.macAddress, sizeof a.macAddress) == 0;
}

bool Answered(int queryResult, const CardParameters& record)
{
    // A nonzero query result alone is not an answer: the record's first address byte must also be
    // set, which relies on the caller clearing the record.
    return queryResult != 0 && record.ipAddress[0] != 0;
}

bool AtTemporaryAddress(const CardParameters& record)
{
    return std::memcmp(record.ipAddress, kTemporaryBytes.data(), kTemporaryBytes.size()) == 0;
}

} // namespace

int PrepareCardRoute(HostNet& net, const CardEntry* selected, const char* hostAddress, std::int32_t& pingDone,
                     std::int32_t& lastPingTime)
{
    if (selected == nullptr)
        return 0;
    const std::optional<Ipv4Bytes> card = ParseIpv4(selected->ipText);
    const std::optional<MacBytes> mac = ParseMacText(selected->macText);
    if (!card || !mac) {
        LogFailure(kCategory, "the selected card's address or MAC address cannot be read");
        return 0;
    }
    const std::optional<HostSide> host = ResolveHost(net, hostAddress);
    if (!host)
        return 0;

    // The route to the card's own address comes first, the ping second and the ARP entry third.
    // Either command failing stops before any query.
    if (!RunRequired(net, HostRouteCommand(*card, host->address, host->interfaceName)))
        return 0;
    PingWhenDue(net, *card, pingDone, lastPingTime);
    if (!RunRequired(net, ArpEntryCommand(*card, *mac, host->interfaceName)))
        return 0;

    // A card already at the temporary address needs no extra binding. Mode 0 asks it directly, and
    // any nonzero result, 1 or 2, becomes 1.
    if (std::strncmp(selected->ipText, TemporaryAddress, sizeof selected->ipText) == 0)
        return net.queries.QueryCardAtAddress(0, selected->macText) != 0 ? 1 : 0;

    // The route to the temporary address runs beside its ARP entry; the
    // query below needs both, so the route is checked before it.
    const CommandLine temporaryRoute = HostRouteCommand(kTemporaryBytes, host->address, host->interfaceName);
    const std::unique_ptr<ChildProcess> routing = net.processes.Start(temporaryRoute);
    // Start gives nullptr only when the route command cannot be launched; that case is logged and
    // ends with 0.
    if (!routing) {
        LogFailure(kCategory, "cannot start: %s", JoinCommandLine(temporaryRoute).c_str());
        return 0;
    }
    if (!RunRequired(net, ArpEntryCommand(kTemporaryBytes, *mac, host->interfaceName)))
        return 0;
    if (!FinishRequired(net, temporaryRoute, *routing))
        return 0;

    // Mode 1 asks at the temporary address. 1 and 2 pass through, and any other result becomes 0.
    switch (net.queries.QueryCardAtAddress(1, selected->macText)) {
    case 1:
        return 1; // nothing answers there yet
    case 2:
        return 2; // something else already holds the address
    default:
        return 0;
    }
}

int PinTemporaryAddress(HostNet& net, const char* hostAddress, const char* macText)
{
    const std::optional<MacBytes> mac = ParseMacText(macText);
    if (!mac) {
        LogFailure(kCategory, "the card's MAC address cannot be read");
        return 0;
    }
    const std::optional<HostSide> host = ResolveHost(net, hostAddress);
    if (!host)
        return 0;
    // Returns 1 only when the ARP command exits 0; otherwise RunRequired has already logged the
    // failure.
    return RunRequired(net, ArpEntryCommand(kTemporaryBytes, *mac, host->interfaceName)) ? 1 : 0;
}

void DeleteTemporaryArpEntry(HostNet& net, const char* hostAddress)
{
    const std::optional<HostSide> host = ResolveHost(net, hostAddress);
    if (!host)
        return;
    // An entry that is already gone makes ip fail; that is no failure here.
    const int exitCode = RunHidden(net.services, net.processes, ArpRemovalCommand(kTemporaryBytes, host->interfaceName));
    // A nonzero exit goes only to the debug log, and the caller learns nothing of it.
    if (exitCode != 0)
        LogDebug(kCategory, "removing the ARP entry of %s: exit %d", TemporaryAddress, exitCode);
}

int ProbeRestartedCard(HostNet& net, const char* hostAddress, const CardParameters& savedSettings,
                       CardParameters& record)
{
    const std::int64_t start = net.services.clock.Seconds();
    for (;;) {
        // The deadline is checked before each query, so a 30-second period with 3-second pauses
        // holds about ten queries, fewer when queries take time.
        if (net.services.clock.Seconds() >= start + kWaitingPeriodSeconds)
            return 0;
        if (Answered(net.queries.QueryRestartedCard(TemporaryAddress, record), record)) {
            if (SameMac(record, savedSettings))
                return 1;
            // The entry is not set again here, and the loop keeps querying until the deadline.
            DeleteTemporaryArpEntry(net, hostAddress);
        }
        WaitPumping(net.services, kQueryPauseSeconds);
    }
}

int WaitForRestartedCard(HostNet& net, const char* hostAddress, const CardParameters& savedSettings,
                         const char* address, CardParameters& record)
{
    // Power cycle request: "No" (or Escape) on 147 asks again from 144.
    for (;;) {
        // Any answer but 1 to the notice ends with 0 before the progress window exists.
        if (net.dialogs.RunMessageDialog(DialogId::PowerCycleNotice) != 1)
            return 0;
        if (net.dialogs.RunMessageDialog(DialogId::PowerCycleQuestion) == 1)
            break;
    }

    ProgressWindow waiting(DialogId::PowerCycleWait, net.dialogs, net.services);
    // Each pass is one waiting period in the same window object. Any answer to WaitMore other than
    // 2 starts the next period.
    for (;;) {
        // Each period measures its 30 seconds from its own start, after the user chose to wait
        // more.
        const std::int64_t periodStart = net.services.clock.Seconds();
        // Opening again destroys the previous period's window at once.
        if (!waiting.Open())
            return 0;
        // The wait is reported as at most 30 seconds, since a matching answer ends it early.
        net.dialogs.ReportWait(DialogId::PowerCycleWait, kRestartProbeSeconds, WaitLength::AtMost);
        while (net.services.clock.Seconds() < periodStart + kWaitingPeriodSeconds) {
            // Here the caller's `address` is queried. Another card's answer removes the ARP entry
            // only when that card sits at the temporary address; otherwise it is ignored and
            // querying goes on.
            if (Answered(net.queries.QueryRestartedCard(address, record), record)) {
                if (SameMac(record, savedSettings)) {
                    net.dialogs.SetMainWindowEnabled(true);
                    waiting.Close();
                    return 1;
                }
                if (AtTemporaryAddress(record))
                    DeleteTemporaryArpEntry(net, hostAddress);
            }
            WaitPumping(net.services, kQueryPauseSeconds);
        }
        // 148 comes up over 143; "Cancel" or Escape gives up, and leaving
        // the scope destroys 143 at once.
        if (net.dialogs.RunMessageDialog(DialogId::WaitMore) == 2)
            return 0;
    }
}

} // namespace nicfw
