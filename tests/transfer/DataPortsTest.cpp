#include "support/ScopedEnv.h"
#include "transfer/DataPorts.h"

#include <gtest/gtest.h>

namespace nicfw::test {
namespace {

struct ParseCase {
    const char* text;
    std::optional<DataPortRange> expected;
};

TEST(DataPortsTest, ParsesOnlyAnAscendingRangeOfUnprivilegedPorts)
{
    const ParseCase cases[] = {
        {"50100-50199", DataPortRange{50100, 50199}},
        {"1024-1024", DataPortRange{1024, 1024}},
        {"1024-65535", DataPortRange{1024, 65535}},
        {"60000-60000", DataPortRange{60000, 60000}},
        {"", std::nullopt},
        {"50100", std::nullopt},
        {"-50100", std::nullopt},
        {"50100-", std::nullopt},
        {"1023-2000", std::nullopt},
        {"2000-65536", std::nullopt},
        {"50199-50100", std::nullopt},
        {"050100-50199", std::nullopt},
        {" 50100-50199", std::nullopt},
        {"50100 -50199", std::nullopt},
        {"50100-50199 ", std::nullopt},
        {"+50100-50199", std::nullopt},
        {"50100--50199", std::nullopt},
        {"50100-50150-50199", std::nullopt},
        {"50100:50199", std::nullopt},
        {"0x1000-0x2000", std::nullopt},
        {"4294967297-4294967298", std::nullopt},
        {"99999999999-99999999999", std::nullopt},
    };
    for (const ParseCase& c : cases)
        EXPECT_EQ(ParseDataPorts(c.text), c.expected) << '"' << c.text << '"';
}

TEST(DataPortsTest, TheEnvironmentGivesTheRangeAndABadValueTheDefault)
{
    {
        ScopedEnv set(kDataPortsVariable, "40000-40009");
        EXPECT_EQ(DataPortsFromEnvironment(), (DataPortRange{40000, 40009}));
    }
    {
        ScopedEnv bad(kDataPortsVariable, "80-90");
        testing::internal::CaptureStderr();
        EXPECT_EQ(DataPortsFromEnvironment(), kDefaultDataPorts);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("NICFW_DATA_PORTS"), std::string::npos);
    }
    {
        ScopedEnv empty(kDataPortsVariable, "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(DataPortsFromEnvironment(), kDefaultDataPorts);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    unsetenv(kDataPortsVariable);
    EXPECT_EQ(DataPortsFromEnvironment(), (DataPortRange{50100, 50199}));
}

} // namespace
} // namespace nicfw::test
