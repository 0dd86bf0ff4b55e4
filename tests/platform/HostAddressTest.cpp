#include "platform/HostAddress.h"

#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace nicfw {
namespace {

// Runs `ip` with these arguments (no shell), inside the test's namespace.
bool Ip(std::initializer_list<const char*> args)
{
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const char* arg : args)
        argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HostAddress, FailsWhenOnlyLoopbackExists)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    char address[kHostAddressSize] = "unchanged";
    // Whatever the host name gives here is loopback or held by no interface,
    // and the broadcast has no route.
    EXPECT_EQ(LookUpHostAddress(address, sizeof address), 0);
}

TEST(HostAddress, FallsBackToTheBroadcastSourceAddress)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    // A link of its own with a default route; the peer end is in the same
    // namespace, so nothing could leave it even if something were sent.
    if (!Ip({"link", "add", "nicfwt0", "type", "veth", "peer", "name", "nicfwt1"}))
        GTEST_SKIP() << "no veth support";
    ASSERT_TRUE(Ip({"addr", "add", "10.99.0.7/24", "dev", "nicfwt0"}));
    ASSERT_TRUE(Ip({"link", "set", "nicfwt0", "up"}));
    ASSERT_TRUE(Ip({"link", "set", "nicfwt1", "up"}));
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.99.0.1"}));

    char address[kHostAddressSize] = {};
    ASSERT_EQ(LookUpHostAddress(address, sizeof address), 1);
    // The host name cannot name 10.99.0.7, and no other address is held here.
    EXPECT_STREQ(address, "10.99.0.7");
}

TEST(HostAddress, ClosesWhatItOpens)
{
    test::ScopedNetNamespace ns;
    NICFW_REQUIRE_NETNS(ns);
    const int before = test::CountOpenFds();
    char address[kHostAddressSize] = {};
    LookUpHostAddress(address, sizeof address);
    EXPECT_EQ(test::CountOpenFds(), before);
}

} // namespace
} // namespace nicfw
