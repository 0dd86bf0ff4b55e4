// The Windows build runs the system's own command lines, as the tool has
// always given them, and undoes them with "route delete" and "arp -d".
#include "cli/InterruptGuard.h"
#include "hostjournal/HostJournal.h"
#include "hostjournal/HostRights.h"
#include "hostnet/HostCommands.h"
#include "platform/System.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace nicfw {
namespace {

// Fixed card, host and MAC values, so each command line can be compared as whole words.
const Ipv4Bytes kCard{10, 77, 0, 5};
const Ipv4Bytes kHost{10, 77, 0, 1};
const MacBytes kMac{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

TEST(HostCommandLinesTest, AreTheOriginalLines)
{
    // The interface name is passed to each builder but appears in none of the Windows lines.
    EXPECT_EQ(HostRouteCommand(kCard, kHost, "Ethernet 2"), (CommandLine{"route", "add", "10.77.0.5", "10.77.0.1"}));
    EXPECT_EQ(PingCommand(kCard), (CommandLine{"ping", "10.77.0.5"}));
    EXPECT_EQ(ArpEntryCommand({11, 22, 33, 44}, kMac, "Ethernet 2"),
              (CommandLine{"arp", "-s", "11.22.33.44", "00-1b-2c-3d-4e-5f"}));
    EXPECT_EQ(ArpRemovalCommand({11, 22, 33, 44}, "Ethernet 2"), (CommandLine{"arp", "-d", "11.22.33.44"}));
    EXPECT_EQ(HostRouteRemovalCommand(kCard, "Ethernet 2"), (CommandLine{"route", "delete", "10.77.0.5"}));
}

struct UndoCase {
    const char* name;
    CommandLine change;
    CommandLine undo;
};

class UndoTest : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoTest, UndoesOnlyWhatARunAdds)
{
    // Only a "route add" with its gateway and an "arp -s" have an undo; removals, ping and a route
    // add that lacks its gateway give an empty line, so a run undoes only what it added.
    EXPECT_EQ(UndoOf(GetParam().change), GetParam().undo);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UndoTest,
    ::testing::Values(UndoCase{"route_add", {"route", "add", "10.77.0.5", "10.77.0.1"}, {"route", "delete", "10.77.0.5"}},
                      UndoCase{"arp_entry", {"arp", "-s", "11.22.33.44", "00-1b-2c-3d-4e-5f"}, {"arp", "-d", "11.22.33.44"}},
                      UndoCase{"arp_removal", {"arp", "-d", "11.22.33.44"}, {}},
                      UndoCase{"route_delete", {"route", "delete", "10.77.0.5"}, {}},
                      UndoCase{"ping", {"ping", "10.77.0.5"}, {}},
                      UndoCase{"short_route", {"route", "add", "10.77.0.5"}, {}}),
    [](const ::testing::TestParamInfo<UndoCase>& info) { return std::string(info.param.name); });

// Runs the real process runner and netadmin lookup on fake time. The elevation flag alone decides
// the answer here.
TEST(HostChangeRightTest, OnlyAnElevatedAdministratorMayChangeRoutes)
{
    test::FakeClock clock;
    test::FakePump pump(clock);
    Services services{clock, pump};
    SystemProcessRunner processes;
    const HostChangeRight refused = WeighHostChangeRight(services, processes, false, FindNetadmin());
    EXPECT_FALSE(refused.granted);
    // The refusal text and the shared constant carry the same advice, so the message shown and the
    // documented one agree.
    EXPECT_NE(refused.problem.find("run nicfw-cli from an elevated prompt"), std::string::npos);
    EXPECT_NE(std::string(kNoHostChangeRightText).find("run nicfw-cli from an elevated prompt"), std::string::npos);
    const HostChangeRight granted = WeighHostChangeRight(services, processes, true, FindNetadmin());
    EXPECT_TRUE(granted.granted);
    EXPECT_EQ(granted.problem, "");
}

// Each console event ends with 128 plus the number of its matching POSIX signal: Ctrl-C as SIGINT
// (130), Ctrl-Break as SIGQUIT (131), close as SIGHUP (129), and logoff and shutdown as SIGTERM
// (143).
TEST(ControlEventTest, EndsWithTheStatusOfTheMatchingSignal)
{
    EXPECT_EQ(cli::ExitStatusForControlEvent(CTRL_C_EVENT), 130);
    EXPECT_EQ(cli::ExitStatusForControlEvent(CTRL_BREAK_EVENT), 131);
    EXPECT_EQ(cli::ExitStatusForControlEvent(CTRL_CLOSE_EVENT), 129);
    EXPECT_EQ(cli::ExitStatusForControlEvent(CTRL_LOGOFF_EVENT), 143);
    EXPECT_EQ(cli::ExitStatusForControlEvent(CTRL_SHUTDOWN_EVENT), 143);
}

} // namespace
} // namespace nicfw
