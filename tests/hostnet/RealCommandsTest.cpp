#include "HostNetFakes.h"
#include "hostnet/RunHidden.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nicfw::test {
namespace {

std::string ReadFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The entries as the kernel lists them: "<ip> 0x1 0x6 <mac> * <dev>" for a permanent one.
bool HasPermanentArpEntry(const std::string& ip, const std::string& mac, const std::string& dev)
{
    std::istringstream lines(ReadFile("/proc/net/arp"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, flags, hw, mask, device;
        fields >> address >> type >> flags >> hw >> mask >> device;
        if (address == ip && flags == "0x6" && hw == mac && device == dev)
            return true;
    }
    return false;
}

// Destinations in /proc/net/route are little-endian hex: 10.77.0.5 is 05004D0A.
bool HasHostRoute(const std::string& hexDestination, const std::string& dev)
{
    std::istringstream lines(ReadFile("/proc/net/route"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway, flags, refs, use, metric, mask;
        fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
        if (device == dev && destination == hexDestination && mask == "FFFFFFFF")
            return true;
    }
    return false;
}

// Real ip commands on a veth pair of a namespace made for this test, on
// virtual time; the datagram queries are scripted.
TEST(RealHostCommands, PrepareCardRouteSetsTheEntriesAndTheTemporaryOneCanGo)
{
    ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    FakeClock clock;
    FakePump pump{clock};
    Services services{clock, pump};
    PosixProcessRunner runner;
    const CommandLine setup[] = {
        {"ip", "link", "add", "nicfw0", "type", "veth", "peer", "name", "nicfw1"},
        {"ip", "addr", "add", "10.77.0.1/16", "dev", "nicfw0"},
        {"ip", "link", "set", "nicfw0", "up"},
        {"ip", "link", "set", "nicfw1", "up"},
    };
    for (const CommandLine& argv : setup) {
        if (RunHidden(services, runner, argv) != 0)
            GTEST_SKIP() << "cannot build a veth pair: " << JoinCommandLine(argv);
    }

    Journal journal;
    RecordingDialogHost dialogs;
    RecordingRunner unused{journal};
    SystemInterfaceLookup interfaces;
    ScriptedQueries queries{journal, clock, unused};
    HostNet net{services, dialogs, runner, interfaces, queries};
    const CardEntry card = MakeEntry(kCardIp, kCardMac);
    std::int32_t pingDone = 1; // no ping: it would only wait for a card that is not there
    std::int32_t lastPingTime = static_cast<std::int32_t>(clock.Seconds());

    const int fdsBefore = CountOpenFds();
    // Twice: "replace" makes a repeated download no failure.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(PrepareCardRoute(net, &card, kHost, pingDone, lastPingTime), 1);
    EXPECT_EQ(CountOpenFds(), fdsBefore);
    EXPECT_TRUE(HasHostRoute("05004D0A", "nicfw0"));
    EXPECT_TRUE(HasHostRoute("2C21160B", "nicfw0"));
    EXPECT_TRUE(HasPermanentArpEntry("10.77.0.5", "00:00:4c:01:02:03", "nicfw0"));
    EXPECT_TRUE(HasPermanentArpEntry("11.22.33.44", "00:00:4c:01:02:03", "nicfw0"));

    DeleteTemporaryArpEntry(net, kHost);
    EXPECT_FALSE(HasPermanentArpEntry("11.22.33.44", "00:00:4c:01:02:03", "nicfw0"));
    EXPECT_TRUE(HasPermanentArpEntry("10.77.0.5", "00:00:4c:01:02:03", "nicfw0"));

    EXPECT_EQ(RunHidden(services, runner, {"ip", "link", "del", "nicfw0"}), 0);
}

} // namespace
} // namespace nicfw::test
