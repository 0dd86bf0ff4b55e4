// Files and sockets through the Windows seams: what nicfw.inf and the image
// may be, the state folder's atomic writes and the history's appends, and
// a datagram longer than the receive buffer seen as such.
#include "history/HistoryLog.h"
#include "platform/InputFile.h"
#include "platform/System.h"
#include "platform/UdpSocket.h"
#include "state/StateFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nicfw {
namespace {

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep parallel runs, and the tests within a run, out
        // of each other's folders.
        folder_ = std::filesystem::temp_directory_path()
                  / ("nicfw-seams-" + std::to_string(GetCurrentProcessId()) + "-"
                     + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        // Tests then use bare relative names, which land in the scratch folder.
        std::filesystem::current_path(folder_);
    }
    void TearDown() override
    {
        // The old directory comes back first, since the folder being removed is the current one
        // until then.
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Binary, so the bytes come back exactly as written, with no line-ending translation.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

struct InputCase {
    const char* name;
    const char* fileName;
    InputFile::Status status;
};

class InputFileTest : public ScratchFolder, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputFileTest, OpensOnlyARegularFile)
{
    // Written in binary, so the size is exact: NEWVER="2.0" is 12 characters, plus \r\n gives the
    // 14 checked below.
    Write("nicfw.inf", "NEWVER=\"2.0\"\r\n");
    std::filesystem::create_directory("folder.inf");
    const InputFile file = OpenInputFile(GetParam().fileName, false);
    EXPECT_EQ(file.status, GetParam().status);
    // A valid handle comes only with Opened; every refusal leaves it closed.
    EXPECT_EQ(file.fd.Valid(), GetParam().status == InputFile::Status::Opened);
    if (GetParam().status == InputFile::Status::Opened) {
        EXPECT_EQ(file.size, 14);
    }
}

// CON, NUL and COM1 are Windows reserved device names, and "nul.inf" shows that an extension does
// not stop a device name from counting as one; each must be refused as not a regular file.
INSTANTIATE_TEST_SUITE_P(Names, InputFileTest,
                         ::testing::Values(InputCase{"regular", "nicfw.inf", InputFile::Status::Opened},
                                           InputCase{"missing", "absent.inf", InputFile::Status::Missing},
                                           InputCase{"folder", "folder.inf", InputFile::Status::NotRegular},
                                           InputCase{"console", "CON", InputFile::Status::NotRegular},
                                           InputCase{"null_device", "NUL", InputFile::Status::NotRegular},
                                           InputCase{"device_with_extension", "nul.inf", InputFile::Status::NotRegular},
                                           InputCase{"serial_port", "COM1", InputFile::Status::NotRegular}),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

using StateFolderTest = ScratchFolder;

TEST_F(StateFolderTest, ReplacesAtomicallyAndKeepsATakenName)
{
    // A non-ASCII wide name nested two levels deep: opening it must create both levels, since the
    // file is read back from there.
    const std::filesystem::path state = folder_ / L"state \u00FC" / L"backups";
    const PrivateFolder opened = OpenPrivateFolder(state, CurrentUser());
    ASSERT_TRUE(opened) << opened.reason;
    std::string why;
    EXPECT_TRUE(FolderWritable(opened, why)) << why;

    // The second write replaces the first, so only "second" remains.
    EXPECT_TRUE(WriteFileAtomically(opened, "card.json", "first").written);
    EXPECT_TRUE(WriteFileAtomically(opened, "card.json", "second").written);
    EXPECT_EQ(Read(state / "card.json"), "second");

    // With Keep, an existing name is left alone: nothing is written, and exists reports why.
    const WriteOutcome kept = WriteFileAtomically(opened, "card.json", "third", ExistingFile::Keep);
    EXPECT_FALSE(kept.written);
    EXPECT_TRUE(kept.exists);
    EXPECT_EQ(Read(state / "card.json"), "second");
    // Only the file itself is left: no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state), std::filesystem::directory_iterator()), 1);

    // A name that reaches outside the folder through a ".." component is not written.
    EXPECT_FALSE(WriteFileAtomically(opened, "..\\escape.json", "x").written);
}

TEST_F(StateFolderTest, TheStateFolderIsLocalAppDataUnlessNamed)
{
    // With no stateDir named, the state folder is "nicfw" under home, and the backups sit in it.
    StateEnvironment environment;
    environment.home = "C:\\Users\\me\\AppData\\Local";
    EXPECT_EQ(StateFolderPath(environment), std::filesystem::path(L"C:\\Users\\me\\AppData\\Local\\nicfw"));
    EXPECT_EQ(BackupsFolderPath(environment), std::filesystem::path(L"C:\\Users\\me\\AppData\\Local\\nicfw\\backups"));
    environment.stateDir = "D:\\nicfw-state";
    EXPECT_EQ(StateFolderPath(environment), std::filesystem::path(L"D:\\nicfw-state"));
    // The named folder gives a problem when the third argument is true and none when it is false.
    EXPECT_TRUE(SharedFolderProblem(StateFolderPath(environment), CurrentUser(), true).has_value());
    EXPECT_FALSE(SharedFolderProblem(StateFolderPath(environment), CurrentUser(), false).has_value());
}

TEST_F(StateFolderTest, HistoryLinesAreAppendedWhole)
{
    const HistoryLog log(folder_ / "history");
    HistoryEntry entry;
    entry.time = "2026-12-13T20:00:00Z";
    entry.face = "cli";
    entry.action = "backup";
    entry.mac = "00-1b-2c-3d-4e-5f";
    entry.ip = "10.77.0.5";
    entry.result = kHistoryResultComplete;
    entry.wallMs = 1'796'000'000'000;
    std::string error;
    // Two appends of the same entry must read back as two whole entries, with no warnings about
    // broken lines.
    ASSERT_TRUE(log.Append(entry, error)) << error;
    ASSERT_TRUE(log.Append(entry, error)) << error;
    const HistoryLog::Contents contents = log.Read();
    EXPECT_EQ(contents.entries.size(), 2u);
    EXPECT_TRUE(contents.warnings.empty());
}

class DatagramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::uint16_t offered = 0;
        // Startup must accept the requested version and report it back unchanged as the offered
        // one.
        ASSERT_EQ(sockets_.Startup(kSocketVersion11, offered), 0);
        EXPECT_EQ(offered, kSocketVersion11);
    }
    // Cleanup pairs with the Startup done in SetUp.
    void TearDown() override { sockets_.Cleanup(); }

    SystemSocketLibrary sockets_;
};

TEST_F(DatagramTest, ALongerDatagramThanTheBufferIsSeenAsSuch)
{
    UdpSocket receiver("test", 48451, nullptr);
    UdpSocket sender("test", 48452, nullptr);
    ASSERT_TRUE(receiver.Ok());
    ASSERT_TRUE(sender.Ok());
    // 600 bytes against a 500-byte receive buffer.
    const std::vector<std::uint8_t> big(600, 0x5A);
    ASSERT_TRUE(sender.SendTo("127.0.0.1", 48451, big.data(), big.size()));
    std::uint8_t buffer[500] = {};
    long got = -1;
    // The datagram is on loopback at once; the socket is non-blocking.
    for (int i = 0; i < 200 && got < 0; ++i) {
        got = receiver.ReceiveFrom("127.0.0.1", 48452, buffer, sizeof buffer);
        if (got < 0)
            Sleep(5);
    }
    // The full length of 600 is reported even though only 500 bytes fit, and the buffer is filled
    // to its last byte.
    EXPECT_EQ(got, 600);
    EXPECT_EQ(buffer[499], 0x5A);
}

TEST_F(DatagramTest, ASecondSocketOnTheSamePortFailsAtBind)
{
    UdpSocket first("test", 48453, nullptr);
    ASSERT_TRUE(first.Ok());
    UdpSocket second("test", 48453, nullptr);
    EXPECT_FALSE(second.Ok());
    // PortInUse tells this failure apart from any other bind failure.
    EXPECT_TRUE(second.PortInUse());
}

} // namespace
} // namespace nicfw
