// A program whose one test skips: the strict_skips test below runs it where
// skips must fail, and expects it to end at once with status 1.
#include <gtest/gtest.h>

TEST(SkippingProbe, Skips)
{
    GTEST_SKIP() << "the probe always skips";
}
