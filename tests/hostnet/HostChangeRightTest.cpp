// Who may change the host's routes: always through the helper, which root
// needs no check for; nobody without one, with the reason in one line.
#include "HostNetFakes.h"
#include "hostjournal/HostRights.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nicfw::test {
namespace {

using ::testing::HasSubstr;

constexpr char kHelper[] = "/usr/libexec/nicfw/nicfw-netadmin";

struct RightCase {
    const char* name;
    bool holdsNetAdmin;
    const char* helper;
    FakeCommand check;
    bool granted;
    const char* usedHelper;
    const char* problemPart; // "" when granted
    bool asksHelper;
};

const RightCase kRights[] = {
    // Root asks no check, but still changes the host through the helper.
    {"the process holds the right", true, kHelper, {}, true, kHelper, "", false},
    {"root without a helper", true, "", {}, false, "", "no nicfw-netadmin beside the program", false},
    {"the helper answers its check", false, kHelper, {}, true, kHelper, "", true},
    {"no helper this user may run", false, "", {}, false, "", "no nicfw-netadmin that this user may run", false},
    {"the helper refuses", false, kHelper, {true, 0, 1, "nicfw-netadmin: not in group nicfw\n"}, false, kHelper,
     "nicfw-netadmin check: exit 1: nicfw-netadmin: not in group nicfw", true},
    // A helper that cannot start leaves no started line.
    {"the helper cannot start", false, kHelper, kNotStarting, false, kHelper, "check: exit -1", false},
};

TEST(HostChangeRight, WeighsTheProcessThenTheHelper)
{
    for (const RightCase& c : kRights) {
        SCOPED_TRACE(c.name);
        HostNetFixture f;
        f.runner.behaviour = [&](const CommandLine&) { return c.check; };
        const HostChangeRight right = WeighHostChangeRight(f.services, f.runner, c.holdsNetAdmin, c.helper);
        EXPECT_EQ(right.granted, c.granted);
        if (c.granted) {
            EXPECT_EQ(right.helper, c.usedHelper);
            EXPECT_EQ(right.problem, "");
        } else {
            EXPECT_THAT(right.problem, HasSubstr(c.problemPart));
            EXPECT_EQ(right.problem.find('\n'), std::string::npos) << "one line";
        }
        EXPECT_EQ(f.runner.Lines(), c.asksHelper ? std::vector<std::string>{std::string(kHelper) + " check"}
                                                 : std::vector<std::string>{});
    }
}

} // namespace
} // namespace nicfw::test
