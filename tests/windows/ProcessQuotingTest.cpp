// CreateProcessW gets one command line; the child splits it with the rules
// of CommandLineToArgvW. Each argument must come back as it was.
#include "platform/System.h"
#include "platform/WinText.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace nicfw {
namespace {

// Splits a command line exactly as a child process started with it would, so the expected
// arguments are checked against the platform's own splitting rather than a copy of its rules.
std::vector<std::wstring> SplitAsChild(const std::wstring& line)
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> split;
    // A null result from CommandLineToArgvW leaves the vector empty, and the size assertion in the
    // test then reports it.
    for (int i = 0; words != nullptr && i < count; ++i)
        split.emplace_back(words[i]);
    // CommandLineToArgvW returns the whole array as one allocation, which LocalFree releases.
    LocalFree(words);
    return split;
}

// One argument with the exact text QuoteArgument must turn it into; name becomes the test's
// suffix.
struct QuotingCase {
    const char* name;
    std::string argument;  // UTF-8
    std::wstring quoted;   // as it goes on the command line
};

class QuotingTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(QuotingTest, QuotesByTheDocumentedRulesAndSplitsBack)
{
    const QuotingCase& c = GetParam();
    EXPECT_EQ(QuoteArgument(WideFromUtf8(c.argument)), c.quoted);
    // The argument sits between two plain words, so a quote left open by it would swallow "next"
    // and the count of three would fail.
    const std::vector<std::wstring> split = SplitAsChild(WindowsCommandLine({"route.exe", c.argument, "next"}));
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(Utf8FromWide(split[1]), c.argument);
    EXPECT_EQ(split[2], L"next");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, QuotingTest,
    ::testing::Values(QuotingCase{"plain", "10.77.0.5", L"10.77.0.5"},
                      QuotingCase{"dashed_mac", "00-1b-2c-3d-4e-5f", L"00-1b-2c-3d-4e-5f"},
                      QuotingCase{"empty", "", L"\"\""},
                      QuotingCase{"space", "Ethernet 2", L"\"Ethernet 2\""},
                      QuotingCase{"tab", "a\tb", L"\"a\tb\""},
                      QuotingCase{"quote", "say \"hi\"", L"\"say \\\"hi\\\"\""},
                      QuotingCase{"backslashes_alone", "C:\\a\\b", L"C:\\a\\b"},
                      QuotingCase{"backslash_before_quote", "a\\\"b", L"\"a\\\\\\\"b\""},
                      QuotingCase{"trailing_backslash_with_space", "C:\\my dir\\", L"\"C:\\my dir\\\\\""},
                      QuotingCase{"non_ascii_adapter", "Ethernet Zwei \xC3\xBC", L"\"Ethernet Zwei \u00FC\""},
                      QuotingCase{"cjk_adapter", "\xE3\x83\x8D\xE3\x83\x83\xE3\x83\x88 1",
                                  L"\"\u30CD\u30C3\u30C8 1\""}),
    [](const ::testing::TestParamInfo<QuotingCase>& info) { return std::string(info.param.name); });

// The bare name "ping" must resolve to its absolute path in the system folder; an unknown name
// gives an empty string.
TEST(ResolveProgramTest, TakesTheSystemFoldersProgramByAbsolutePath)
{
    wchar_t folder[MAX_PATH + 1] = {};
    // GetSystemDirectoryW returns the count of characters written without the terminator, so the
    // string is built from exactly that length.
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string expected = Utf8FromWide(std::wstring(folder, length) + L"\\ping.exe");
    EXPECT_EQ(ResolveProgram("ping"), expected);
    EXPECT_EQ(ResolveProgram("no-such-program-here"), "");
}

TEST(WindowsProcessRunnerTest, RunsHiddenAndReportsTheExitCode)
{
    WindowsProcessRunner runner;
    // cmd.exe of the system folder: "exit 3" ends it with 3.
    const std::unique_ptr<ChildProcess> child = runner.Start({"cmd", "/c", "exit 3"});
    ASSERT_NE(child, nullptr);
    ProcessStatus status{ProcessStatus::Running};
    // Up to 2000 polls back to back; the zero-length wait on the current thread's handle returns
    // at once and only gives up the time slice.
    for (int i = 0; i < 2000 && status.state == ProcessStatus::Running; ++i) {
        status = child->Poll();
        if (status.state == ProcessStatus::Running)
            WaitForSingleObject(GetCurrentThread(), 0);
    }
    // Poll never blocks; the loop above only gives the child time.
    while (status.state == ProcessStatus::Running) {
        // Then sleeps 10 ms between polls, so the test ends once the child exits however slowly it
        // starts.
        Sleep(10);
        status = child->Poll();
    }
    EXPECT_EQ(status.state, ProcessStatus::Ended);
    EXPECT_EQ(status.exitCode, 3);
}

} // namespace
} // namespace nicfw
