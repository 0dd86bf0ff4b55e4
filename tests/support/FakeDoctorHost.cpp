/*
 * Reads a captured rule set from the source tree; a missing or empty file fails the test and
 * returns empty text.
 */
#include "support/FakeDoctorHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nicfw::test {

std::string CapturedRuleset(const std::string& name)
{
    std::ifstream file(std::string(NICFW_SOURCE_DIR) + "/tests/doctor/rulesets/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

} // namespace nicfw::test
