// Linked into every test program. Where the whole suite is expected to run
// (CI=true, or NICFW_FAIL_SKIPS=1, which scripts/test sets as root), a
// skipped test fails the program, with its reason, instead of passing
// quietly: a missing namespace or tool must not hide every socket-level test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool SkipsFail()
{
    const char* ci = std::getenv("CI");
    const char* strict = std::getenv("NICFW_FAIL_SKIPS");
    return (ci != nullptr && std::strcmp(ci, "true") == 0) || (strict != nullptr && std::strcmp(strict, "1") == 0);
}

// A failure cannot be added from inside a result report (gtest holds its
// lock there), so the skips are collected and end the program once the
// results are written.
class SkipIsFailure final : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.skipped())
            return;
        skips_.push_back(std::string(result.file_name() != nullptr ? result.file_name() : "unknown") + ":"
                         + std::to_string(result.line_number()) + ": " + result.message());
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        if (skips_.empty())
            return;
        for (const std::string& skip : skips_)
            std::cerr << "skipped where every test must run (CI=true or NICFW_FAIL_SKIPS=1): " << skip << std::endl;
        std::exit(1);
    }

    std::vector<std::string> skips_;
};

const bool installed = [] {
    if (SkipsFail())
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
    return true;
}();

} // namespace
