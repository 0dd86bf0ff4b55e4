/*
 * Runs PrepareApplication and ShutDownApplication against fakes for the socket library, the host
 * facts and the reporter, and checks which start-up failures keep the main window from opening.
 * Each case first writes nicfw.inf, or leaves it out, in a fresh per-test directory and sets what
 * the fakes return. Run then replays the program's life: start-up checks, the main window if they
 * pass, then the exit hook. The fakes only count and record. The socket fake notes the version
 * asked for and hands back a set offer, and the reporter keeps each box and counts refusals. Most
 * cases end by checking that the socket library was cleaned up exactly once.
 */
#include "config/Startup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nicfw {
namespace {

namespace fs = std::filesystem;

// Startup counts its calls and records the requested version. It writes the offered version only
// when startupResult is zero, so a failing start leaves the caller's offered value as it was.
class FakeSocketLibrary final : public SocketLibrary {
public:
    int startupResult = 0;
    std::uint16_t offers = kSocketVersion11;
    int startups = 0;
    int cleanups = 0;
    std::uint16_t requested = 0;

    int Startup(std::uint16_t version, std::uint16_t& offered) override
    {
        ++startups;
        requested = version;
        if (startupResult == 0)
            offered = offers;
        return startupResult;
    }
    void Cleanup() override { ++cleanups; }
};

// The nt flag alone decides which host PrepareApplication sees. An NT host with a good file is
// refused through RunPlatformRefusal, not through a box.
class FakeHostFacts final : public HostFacts {
public:
    bool nt = false;
    bool IsWindowsNt() override { return nt; }
};

// Keeps every message box in order and counts platform refusals, so a case can assert which of the
// two ways of refusing was used, and how often.
class RecordingReporter final : public StartupReporter {
public:
    struct Shown {
        std::string caption;
        std::string text;
    };
    std::vector<Shown> boxes;
    int refusals = 0;

    void ShowMessageBox(std::string_view caption, std::string_view text) override
    {
        boxes.push_back({std::string(caption), std::string(text)});
    }
    void RunPlatformRefusal() override { ++refusals; }
};

// All four keys are present, and HWTYPE names one type, which is why the good case expects
// hardwareTypeCount to be 1.
constexpr char kGoodFile[] = "NEWVER \"1.05\"\nFWFILE \"image.bin\"\nHWTYPE \"NIC-100\"\nOLDVER \"1.04\"\n";
// The same keys without HWTYPE; the start-up treats this like an unreadable file and shows
// kFileMessage.
constexpr char kNoHardwareType[] = "NEWVER \"1.05\"\nFWFILE \"image.bin\"\nOLDVER \"1.04\"\n";
constexpr char kFileMessage[] = "Cannot read \"nicfw.inf\" file. Exit this utility.";

// Runs each case in a directory of its own, since nicfw.inf is read from the current one.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved so TearDown can step out of the temporary directory before deleting it.
        previous_ = fs::current_path();
        // The process id and the test name keep the directory apart both for concurrent test
        // processes and for the cases of one process.
        dir_ = fs::temp_directory_path() / ("nicfw-startup-" + std::to_string(::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // Restored before remove_all, so the process is never left inside a deleted directory.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    // Binary mode writes the \n line ends exactly as they appear in the constants.
    void WriteDescription(const char* text) { std::ofstream(dir_ / "nicfw.inf", std::ios::binary) << text; }

    // The whole life of the program as ToolApp runs it: checks, the main
    // window if they pass, then the exit hook.
    int Run()
    {
        StartupPlatform platform{sockets, host, reporter};
        description.hardwareTypeCount = 7; // the start-up must zero it
        const int ready = PrepareApplication(platform, description);
        // Sampled before ShutDownApplication, so a zero here shows that PrepareApplication itself
        // released nothing, even when it failed.
        cleanupsBeforeExit = sockets.cleanups;
        if (ready)
            ++mainWindowRuns;
        // Called whether the checks passed or not, which is why every case expects exactly one
        // cleanup in the end.
        ShutDownApplication(sockets);
        return ready;
    }

    FakeSocketLibrary sockets;
    FakeHostFacts host;
    RecordingReporter reporter;
    FirmwareDescription description{};
    int mainWindowRuns = 0;
    int cleanupsBeforeExit = -1;

private:
    fs::path previous_;
    fs::path dir_;
};

TEST_F(StartupTest, GoodHostAndFileOpenTheMainWindow)
{
    WriteDescription(kGoodFile);
    EXPECT_EQ(Run(), 1);
    // The start-up asks for 0x0101, the same value the version case below accepts as an offer.
    EXPECT_EQ(sockets.requested, 0x0101);
    EXPECT_TRUE(reporter.boxes.empty());
    EXPECT_EQ(reporter.refusals, 0);
    EXPECT_EQ(mainWindowRuns, 1);
    EXPECT_EQ(description.hardwareTypeCount, 1);
    EXPECT_STREQ(description.newVersion, "1.05");
    EXPECT_EQ(cleanupsBeforeExit, 0);
    EXPECT_EQ(sockets.cleanups, 1);
}

TEST_F(StartupTest, FailingSocketLibraryIsReportedAndCleanedUpOnce)
{
    WriteDescription(kGoodFile);
    // Any nonzero result makes Startup fail without writing an offer.
    sockets.startupResult = 10091;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].caption, "LAN Card Firmware Download Tool Error");
    EXPECT_EQ(reporter.boxes[0].text, "Winsock.dll not responding.\nCannot execute firmware download utility.");
    EXPECT_EQ(mainWindowRuns, 0);
    // Zero before exit and one after: a failed start leaves its cleanup to the exit hook instead
    // of cleaning up at once.
    EXPECT_EQ(cleanupsBeforeExit, 0);
    EXPECT_EQ(sockets.cleanups, 1);
}

TEST_F(StartupTest, OnlyVersionOnePointOneIsAccepted)
{
    WriteDescription(kGoodFile);
    struct Case {
        std::uint16_t offered;
        int ready;
    };
    // 1.0, 2.1 (major wrong), 1.2 (minor wrong), 1.1.
    for (const Case c : {Case{0x0001, 0}, Case{0x0102, 0}, Case{0x0201, 0}, Case{0x0101, 1}}) {
        SCOPED_TRACE(c.offered);
        // Fresh fakes on each pass, so the counts checked below belong to this offer alone;
        // description and the directory carry over.
        sockets = FakeSocketLibrary{};
        sockets.offers = c.offered;
        reporter = RecordingReporter{};
        mainWindowRuns = 0;
        EXPECT_EQ(Run(), c.ready);
        EXPECT_EQ(mainWindowRuns, c.ready);
        EXPECT_EQ(reporter.boxes.size(), c.ready ? 0u : 1u);
        if (!c.ready) {
            // A wrong offered version is reported with the same text as a Startup that fails.
            EXPECT_EQ(reporter.boxes[0].text, kSocketLibraryFailureText);
        }
        EXPECT_EQ(sockets.cleanups, 1);
    }
}

TEST_F(StartupTest, MissingFileOnNtHostShowsOnlyTheFileMessage)
{
    host.nt = true;
    // No nicfw.inf was written, so the file message is shown and the NT refusal never runs.
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].caption, kStartupCaption);
    EXPECT_EQ(reporter.boxes[0].text, kFileMessage);
    EXPECT_EQ(reporter.refusals, 0);
    EXPECT_EQ(mainWindowRuns, 0);
    EXPECT_EQ(sockets.cleanups, 1);
}

TEST_F(StartupTest, FileWithoutHardwareTypeRefuses)
{
    WriteDescription(kNoHardwareType);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(reporter.boxes.size(), 1u);
    EXPECT_EQ(reporter.boxes[0].text, kFileMessage);
    EXPECT_EQ(mainWindowRuns, 0);
    EXPECT_EQ(sockets.cleanups, 1);
}

TEST_F(StartupTest, NtHostWithGoodFileShowsOnlyDialog159)
{
    WriteDescription(kGoodFile);
    host.nt = true;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(reporter.boxes.empty());
    // With a readable file, the NT host is refused once through RunPlatformRefusal and no box is
    // shown.
    EXPECT_EQ(reporter.refusals, 1);
    // No main window, so no discovery is ever sent.
    EXPECT_EQ(mainWindowRuns, 0);
    EXPECT_EQ(sockets.cleanups, 1);
}

} // namespace
} // namespace nicfw
