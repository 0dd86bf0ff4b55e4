/*
 * Tests that pick a network interface by name and report on it, each on links built inside a
 * private network namespace. ChooseInterface sorts a name into usable, unknown, address-less or
 * malformed. InitializeDownloadState and PrepareNetworkInterface feed that choice into a
 * MainDialogState: one copies the address, the other stores the name or reports one refusal
 * through a StartupReporter. Other tests check the one-line refusal text and reading the name from
 * an environment variable.
 */
#include "netif/NetworkInterface.h"
#include "workflow/MainDialogState.h"

#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace nicfw {
namespace {

// A link of two ends inside the test's private namespace, so nothing can
// leave it: nicfwt0 with `first` (and `second`, when given), nicfwt1 with
// `peer` (none when nullptr). False when the kernel has no veth.
bool MakeLink(const char* first, const char* second, const char* peer)
{
    // Creating the veth pair is the step that fails without kernel veth support, and callers then
    // skip their test.
    if (!test::RunIp({"link", "add", "nicfwt0", "type", "veth", "peer", "name", "nicfwt1"}))
        return false;
    // Addresses go on in order, so `first` is the one added first; the ChooseInterface cases
    // expect that one back for nicfwt0.
    bool ok = test::RunIp({"addr", "add", first, "dev", "nicfwt0"});
    if (second != nullptr)
        ok = ok && test::RunIp({"addr", "add", second, "dev", "nicfwt0"});
    if (peer != nullptr)
        ok = ok && test::RunIp({"addr", "add", peer, "dev", "nicfwt1"});
    // False when any address fails to be added, not only when veth is missing.
    return ok;
}

TEST(ChooseInterface, Cases)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    // One end with two addresses, the other with none.
    if (!MakeLink("10.99.0.7/24", "10.99.0.8/24", nullptr))
        GTEST_SKIP() << "no veth support";

    struct Case {
        std::string name;
        InterfaceProblem problem;
        std::string address;
    };
    // The cases cover both sides of the length limit (15 bytes unknown, 16 bytes BadName). They
    // also cover the names ".", "..", "" and names holding '/', ':', a space or a newline, each
    // expected to be BadName.
    const Case cases[] = {
        {"lo", InterfaceProblem::None, "127.0.0.1"},
        {"nicfwt0", InterfaceProblem::None, "10.99.0.7"}, // the primary address
        {"nicfwt1", InterfaceProblem::NoIpv4Address, ""},
        {"nicfwnone0", InterfaceProblem::NoSuchInterface, ""},
        {"abcdefghijklmno", InterfaceProblem::NoSuchInterface, ""}, // 15 bytes: a possible name
        {"abcdefghijklmnop", InterfaceProblem::BadName, ""},        // 16 bytes: too long
        {"", InterfaceProblem::BadName, ""},
        {".", InterfaceProblem::BadName, ""},
        {"..", InterfaceProblem::BadName, ""},
        {"eth0/x", InterfaceProblem::BadName, ""},
        {"eth0:1", InterfaceProblem::BadName, ""},
        {"eth 0", InterfaceProblem::BadName, ""},
        {"eth\n0", InterfaceProblem::BadName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChosenInterface chosen = ChooseInterface(c.name);
        EXPECT_EQ(chosen.problem, c.problem);
        EXPECT_EQ(chosen.address, c.address);
        // The name comes back exactly as given in every case, even a rejected one.
        EXPECT_EQ(chosen.name, c.name);
    }
}

TEST(InitializeDownloadState, TakesTheHostAddressFromThePickedInterface)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    if (!MakeLink("10.99.0.7/24", nullptr, "10.98.0.3/24"))
        GTEST_SKIP() << "no veth support";

    struct Case {
        const char* interfaceName;
        int result;
        const char* hostAddress;
    };
    // nicfwt1 holds only the peer address, so it must report 10.98.0.3. The unknown interface
    // returns 0 and must leave hostAddress as it was.
    for (const Case& c : {Case{"nicfwt0", 1, "10.99.0.7"}, Case{"nicfwt1", 1, "10.98.0.3"},
                          Case{"nicfwnone0", 0, "unchanged"}}) {
        SCOPED_TRACE(c.interfaceName);
        auto state = std::make_unique<MainDialogState>();
        // A marker value that a failed call should not overwrite.
        std::strcpy(state->hostAddress, "unchanged");
        std::strcpy(state->networkInterface, c.interfaceName);
        EXPECT_EQ(InitializeDownloadState(*state), c.result);
        EXPECT_STREQ(state->hostAddress, c.hostAddress);
    }
}

class RecordingReporter final : public StartupReporter {
public:
    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        boxes.push_back(std::string(caption) + ": " + std::string(text));
    }
    // Records a fixed marker in place of the platform refusal, so a call to it shows up in
    // `boxes`; none of the cases below expect it.
    void RunPlatformRefusal() override { boxes.push_back("159"); }
    std::vector<std::string> boxes;
};

TEST(PrepareNetworkInterface, TakesAUsableNameAndRefusesAnyOtherWithOneMessageBox)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    struct Case {
        const char* name;
        int result;
        const char* stored;
        std::vector<std::string> boxes;
    };
    // An empty name is accepted (result 1) and stores nothing. Each refused name gives 0, stores
    // nothing and raises exactly one box: the caption, ": ", then the text InterfaceRefusalText
    // builds for that name.
    const Case cases[] = {
        {"", 1, "", {}},
        {"lo", 1, "lo", {}},
        {"nicfwnone0", 0, "", {"LAN Card Firmware Download Tool Error: No network interface \"nicfwnone0\" on this host."}},
        {"x:1", 0, "", {"LAN Card Firmware Download Tool Error: \"x:1\" is not a network interface name."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_unique<MainDialogState>();
        RecordingReporter reporter;
        EXPECT_EQ(PrepareNetworkInterface(reporter, c.name, *state), c.result);
        EXPECT_STREQ(state->networkInterface, c.stored);
        EXPECT_EQ(reporter.boxes, c.boxes);
    }
}

TEST(InterfaceRefusalText, NamesTheInterfaceAndTheReasonOnOneLine)
{
    struct Case {
        ChosenInterface choice;
        std::string text;
    };
    // Control characters in a bad name become '?' so the message stays on one line. A usable
    // choice gives empty text.
    const Case cases[] = {
        {{InterfaceProblem::NoSuchInterface, "wlan9", ""}, "No network interface \"wlan9\" on this host."},
        {{InterfaceProblem::NoIpv4Address, "eth1", ""}, "Network interface \"eth1\" has no IPv4 address."},
        {{InterfaceProblem::BadName, "a\nb\x1b", ""}, "\"a?b?\" is not a network interface name."},
        {{InterfaceProblem::None, "eth0", "10.0.0.1"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterfaceRefusalText(c.choice), c.text);
}

TEST(InterfaceFromEnvironment, UnsetAndEmptyMeanNone)
{
    const char* saved = std::getenv(kInterfaceVariable);
    // The value is copied before unsetenv/setenv, since those calls may invalidate the pointer
    // getenv returned.
    const std::string restore = saved == nullptr ? "" : saved;
    unsetenv(kInterfaceVariable);
    EXPECT_EQ(InterfaceFromEnvironment(), "");
    setenv(kInterfaceVariable, "", 1);
    EXPECT_EQ(InterfaceFromEnvironment(), "");
    setenv(kInterfaceVariable, "br1", 1);
    EXPECT_EQ(InterfaceFromEnvironment(), "br1");
    // Puts the variable back as it was, so later tests see the same environment.
    if (saved == nullptr)
        unsetenv(kInterfaceVariable);
    else
        setenv(kInterfaceVariable, restore.c_str(), 1);
}

} // namespace
} // namespace nicfw
