#include "platform/HostAddress.h"

#include "support/NetNamespace.h"

#include <gtest/gtest.h>


#include <initializer_list>
#include <string>
#include <vector>

namespace nicfw {
namespace {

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
    if (!test::RunIp({"link", "add", "nicfwt0", "type", "veth", "peer", "name", "nicfwt1"}))
        GTEST_SKIP() << "no veth support";
    ASSERT_TRUE(test::RunIp({"addr", "add", "10.99.0.7/24", "dev", "nicfwt0"}));
    ASSERT_TRUE(test::RunIp({"link", "set", "nicfwt0", "up"}));
    ASSERT_TRUE(test::RunIp({"link", "set", "nicfwt1", "up"}));
    ASSERT_TRUE(test::RunIp({"route", "add", "default", "via", "10.99.0.1"}));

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
