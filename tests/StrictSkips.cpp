// Linked into every test program. Where the whole suite is expected to run
// (CI=true, or NICFW_FAIL_SKIPS=1, which scripts/test sets as root), a
// skipped test fails, with its reason, instead of passing quietly: a missing
// namespace or tool must not hide every socket-level test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

bool SkipsFail()
{
    const char* ci = std::getenv("CI");
    const char* strict = std::getenv("NICFW_FAIL_SKIPS");
    return (ci != nullptr && std::strcmp(ci, "true") == 0) || (strict != nullptr && std::strcmp(strict, "1") == 0);
}

class SkipIsFailure final : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.skipped())
            return;
        ADD_FAILURE_AT(result.file_name() != nullptr ? result.file_name() : "unknown", result.line_number())
            << "skipped where every test must run (CI=true or NICFW_FAIL_SKIPS=1): " << result.message();
    }
};

const bool installed = [] {
    if (SkipsFail())
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
    return true;
}();

} // namespace
