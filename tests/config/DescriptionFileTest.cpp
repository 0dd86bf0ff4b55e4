/*
 * Tests ReadDescriptionFile and CheckOldVersion against nicfw.inf files written into a fresh
 * temporary working directory for each test. Table-driven cases cover the record rules: upper-case
 * keys found anywhere in a record of at most 100 characters, quoted values with length limits, the
 * first value winning, at most five HWTYPE entries, Control-Z ending the file, and firmware file
 * names refused when they hold path parts. Further tests check that CheckOldVersion reads the file
 * again on each call, that descriptors are closed, that only a regular file is read, and that
 * random junk or a ten-megabyte line leaves every field terminated.
 */
#include "config/DescriptionFile.h"
#include "config/FirmwareDescription.h"
#include "support/NetNamespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <utility>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace nicfw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Each test runs in a fresh directory of its own, which is the current
// directory while it runs: nicfw.inf is read by its bare name.
class DescriptionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place in pattern's buffer, so afterwards pattern names
        // the created directory. The old working directory is saved before the change so that
        // TearDown can go back to it.
        std::string pattern = (fs::temp_directory_path() / "nicfw-inf-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(directory_);
    }

    void TearDown() override
    {
        // previous_ stays empty when SetUp's ASSERT returned early, and then there is no directory
        // to leave or remove.
        if (previous_.empty())
            return;
        // The test leaves the directory before removing it, so the process is not left working in
        // a deleted directory.
        fs::current_path(previous_);
        fs::remove_all(directory_);
    }

    static void WriteFile(const std::string& content)
    {
        // Binary mode writes \r\n and NUL bytes unchanged. trunc drops earlier content, which the
        // rewrite in OldVersionsAreReadAgainAtEveryCheck relies on.
        std::ofstream out(kDescriptionFileName, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    static FirmwareDescription Read(const std::string& content, int& result)
    {
        WriteFile(content);
        FirmwareDescription description;
        // Zeroing leaves any field the reader does not touch empty and terminated, and starts
        // hardwareTypeCount at 0. NonZeroCountOnEntryOutsideTheTableIsRefused shows that an
        // out-of-range count on entry makes the read fail.
        std::memset(&description, 0, sizeof description);
        result = ReadDescriptionFile(description);
        return description;
    }

    // Whatever the file held, every field stays terminated within its width.
    static void ExpectTerminated(const FirmwareDescription& d)
    {
        // Each field is a char array, so a strnlen below its width proves a NUL lies inside the
        // array.
        EXPECT_LT(strnlen(d.newVersion, sizeof d.newVersion), sizeof d.newVersion);
        EXPECT_LT(strnlen(d.firmwareFile, sizeof d.firmwareFile), sizeof d.firmwareFile);
        EXPECT_GE(d.hardwareTypeCount, 0);
        EXPECT_LE(d.hardwareTypeCount, 5);
        for (const auto& type : d.hardwareTypes)
            EXPECT_LT(strnlen(type, sizeof type), sizeof type);
    }

private:
    fs::path directory_;
    fs::path previous_;
};

// This is the baseline file with all three keys, each followed by '='. The defaults of ReadCase
// match its values, and other cases use a space instead of '='.
const std::string kValid = "NEWVER=\"1.10\"\nFWFILE=\"nic110.bin\"\nHWTYPE=\"LAN-100\"\n";

// result is the expected return of ReadDescriptionFile: 1 on success and 0 on failure. The
// expected field values are compared only when result is 1.
struct ReadCase {
    const char* name;
    std::string content;
    int result;
    // Expected values when the read succeeds.
    std::string newVersion = "1.10";
    std::string firmwareFile = "nic110.bin";
    std::vector<std::string> hardwareTypes = {"LAN-100"};
};

// Repeat places a key at an exact offset in the 100-character record. With 97 dots, NEWVER's N
// sits at index 97 and only NEW fits, so the kValid value is used instead. With 87 dots, the
// closing quote of "1.10" lands on index 99, the last one, and the read succeeds. With 90 dots,
// the opening quote is at index 97 and "12345678" runs past the limit, so the read fails.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// HardwareTypeLines(3) gives three lines, HWTYPE "T1", "T2" and "T3", each ending in a line feed.
std::string HardwareTypeLines(int count)
{
    std::string lines;
    for (int i = 1; i <= count; ++i)
        lines += "HWTYPE \"T" + std::to_string(i) + "\"\n";
    return lines;
}

// In FirmwareFileValueHoldingHardwareTypeKeyAndAnotherQuote, the expected first hardware type is a
// single space: the text between the FWFILE value's closing quote and the opening quote of "x".
// The real HWTYPE line supplies the second. TwoHardwareTypesOnOneLine keeps only the first value
// of each record, and SevenHardwareTypesGiveFive drops every entry after the fifth.
const std::vector<ReadCase> kReadCases = {
    {"AllThreeKeys", kValid, 1},
    {"AnyOrderWithComments", "this line is a comment\nHWTYPE \"LAN-100\"\n; FWFILE \"nic110.bin\"\n  NEWVER \"1.10\"\n", 1},
    {"NewVersionOnLastLineWithoutLineFeed", "FWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\nNEWVER \"1.10\"", 1},
    {"KeyWithoutQuotesThenLaterValue", "NEWVER 0.99\n" + kValid, 1},
    {"FirmwareFileKeyWithoutQuotesThenLaterValue", "FWFILE = none\n" + kValid, 1},
    {"FirstValueInTheFileWins", kValid + "NEWVER \"2.00\"\nFWFILE \"other.bin\"\n", 1},
    {"EmptyVersionIsAValue", "NEWVER \"\"\nFWFILE \"nic110.bin\"\nHWTYPE \"\"\n", 1, "", "nic110.bin", {""}},
    {"HardwareTypeWithoutQuotesAfterValidOnes", kValid + "HWTYPE LAN-200\n", 0},
    {"HardwareTypeWithoutQuotesBeforeValidOnes", "HWTYPE LAN-200\n" + kValid, 0},
    {"HardwareTypeWithoutQuotesAfterFiveValues", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\n" + HardwareTypeLines(5) + "HWTYPE\n",
     1, "1.10", "nic110.bin", {"T1", "T2", "T3", "T4", "T5"}},
    {"SevenHardwareTypesGiveFive", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\n" + HardwareTypeLines(7), 1, "1.10",
     "nic110.bin", {"T1", "T2", "T3", "T4", "T5"}},
    {"TwoHardwareTypesOnOneLine", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"A\" \"B\"\nHWTYPE \"C\"\n", 1, "1.10",
     "nic110.bin", {"A", "C"}},
    {"NoHardwareType", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\n", 0},
    {"NoNewVersion", "FWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"NoFirmwareFile", "NEWVER \"1.10\"\nHWTYPE \"LAN-100\"\n", 0},
    {"NewVersionWithoutClosingQuote", "NEWVER \"1.10\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\nNEWVER \"1.11\"\n", 0},
    {"FirmwareFileWithoutClosingQuote", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\nHWTYPE \"LAN-100\"\n", 0},
    {"HardwareTypeWithoutClosingQuote", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\n", 0},
    {"LowerCaseKeyIsNotAKey", "newver \"9.99\"\n" + kValid, 1},
    {"OnlyLowerCaseKey", "newver \"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"KeyAfterOtherLetters", "XYZNEWVER=\"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 1},
    // The HWTYPE pass sees the letters inside the FWFILE value: after them
    // comes the value's closing quote, and nothing closes what it opens.
    {"FirmwareFileValueHoldingHardwareTypeKey", "NEWVER \"1.10\"\nFWFILE \"HWTYPE.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileValueHoldingHardwareTypeKeyAndAnotherQuote",
     "NEWVER \"1.10\"\nFWFILE \"HWTYPE\" \"x\"\nHWTYPE \"LAN-100\"\n", 1, "1.10", "HWTYPE", {" ", "LAN-100"}},
    // Records end at 100 characters: a key cut in two is not found ...
    {"KeyCutAtRecordLimit", Repeat('.', 97) + "NEWVER \"9.99\"\n" + kValid, 1},
    {"HardwareTypeKeyCutAtRecordLimit",
     "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\n" + Repeat('.', 98) + "HWTYPE\nHWTYPE \"LAN-100\"\n", 1},
    // ... and the rest of a long line is a record of its own.
    {"KeyInSecondRecordOfLongLine", Repeat('.', 100) + "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 1},
    {"ValueCutAtRecordLimit", Repeat('.', 90) + "NEWVER \"12345678\"\n" + kValid, 0},
    {"ValueEndingAtRecordLimit", Repeat('.', 87) + "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 1},
    {"CarriageReturnLineFeed", "NEWVER \"1.10\"\r\nFWFILE \"nic110.bin\"\r\nHWTYPE \"LAN-100\"\r\n", 1},
    {"LoneCarriageReturnIsACharacter", "NEWVER \"1.\r10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 1, "1.\r10"},
    {"ControlZEndsTheFile", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\n\x1AHWTYPE \"LAN-100\"\n", 0},
    {"ControlZInsideAValue", "NEWVER \"1.1\x1A" "0\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"NulBytesOutsideValues", "NEWVER \"1.10\"\0\0junk\n\0FWFILE \"nic110.bin\"\nHWTYPE\0 \"LAN-100\"\n"s, 1},
    {"NulByteInsideAValueIsRefused", "NEWVER \"1.\0" "10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n"s, 0},
    {"LongestValues", "NEWVER \"" + Repeat('9', 9) + "\"\nFWFILE \"" + Repeat('f', 21) + "\"\nHWTYPE \"" + Repeat('h', 29) + "\"\n",
     1, Repeat('9', 9), Repeat('f', 21), {Repeat('h', 29)}},
    {"NewVersionTooLong", "NEWVER \"" + Repeat('9', 10) + "\"\nFWFILE \"nic110.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileTooLong", "NEWVER \"1.10\"\nFWFILE \"" + Repeat('f', 22) + "\"\nHWTYPE \"LAN-100\"\n", 0},
    {"HardwareTypeTooLong", "NEWVER \"1.10\"\nFWFILE \"nic110.bin\"\nHWTYPE \"" + Repeat('h', 30) + "\"\n", 0},
    {"FirmwareFileInParentDirectory", "NEWVER \"1.10\"\nFWFILE \"../nic110.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileAbsolute", "NEWVER \"1.10\"\nFWFILE \"/etc/shadow\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileWithBackslash", "NEWVER \"1.10\"\nFWFILE \"fw\\nic.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileOnAnotherDrive", "NEWVER \"1.10\"\nFWFILE \"C:nic110.bin\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileStreamOfAFile", "NEWVER \"1.10\"\nFWFILE \"nic110.bin:x\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileDot", "NEWVER \"1.10\"\nFWFILE \".\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileDotDot", "NEWVER \"1.10\"\nFWFILE \"..\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileEmpty", "NEWVER \"1.10\"\nFWFILE \"\"\nHWTYPE \"LAN-100\"\n", 0},
    {"FirmwareFileStartingWithDots", "NEWVER \"1.10\"\nFWFILE \"..nic.bin\"\nHWTYPE \"LAN-100\"\n", 1, "1.10", "..nic.bin"},
    {"EmptyFile", "", 0},
};

// Joining the fixture with a parameter runs each ReadCase in its own temporary directory.
class ReadDescriptionCases : public DescriptionFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadDescriptionCases, ReadsWhatTheRecordRulesGive)
{
    const ReadCase& c = GetParam();
    // -1 is neither expected value, so a result left unassigned shows up as a mismatch.
    int result = -1;
    const FirmwareDescription d = Read(c.content, result);
    EXPECT_EQ(result, c.result);
    // Termination is checked for failing reads as well as successful ones.
    ExpectTerminated(d);
    if (c.result != 1)
        return;
    EXPECT_EQ(std::string(d.newVersion), c.newVersion);
    EXPECT_EQ(std::string(d.firmwareFile), c.firmwareFile);
    // ASSERT stops the test on a count mismatch before the loop could index c.hardwareTypes past
    // its end.
    ASSERT_EQ(d.hardwareTypeCount, static_cast<int>(c.hardwareTypes.size()));
    for (int i = 0; i < d.hardwareTypeCount; ++i)
        EXPECT_EQ(std::string(d.hardwareTypes[i]), c.hardwareTypes[static_cast<std::size_t>(i)]) << "entry " << i;
}

// Each case's name becomes its test name, so the names must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Records, ReadDescriptionCases, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(DescriptionFileTest, MissingFileFailsTheRead)
{
    // No file has been written in the fresh directory, so both calls fail.
    FirmwareDescription d{};
    EXPECT_EQ(ReadDescriptionFile(d), 0);
    EXPECT_EQ(CheckOldVersion("1.00"), 0);
}

TEST_F(DescriptionFileTest, ReadingClosesTheFile)
{
    WriteFile(kValid + "OLDVER \"1.00\"\n");
    // The descriptor count taken before must equal the count after both ReadDescriptionFile and
    // CheckOldVersion.
    const int before = CountOpenFds();
    FirmwareDescription d{};
    EXPECT_EQ(ReadDescriptionFile(d), 1);
    // CheckOldVersion takes no description: it finds the OLDVER records in the file itself.
    EXPECT_EQ(CheckOldVersion("1.00"), 1);
    EXPECT_EQ(CheckOldVersion("0.00"), 0);
    EXPECT_EQ(CountOpenFds(), before);
}

struct OldVersionCase {
    const char* name;
    std::string content;
    const char* version;
    int result;
};

// The two OLDVER records use a space and '=' respectively, and both must match.
const std::string kTwoOldVersions = kValid + "OLDVER \"1.00\"\nOLDVER=\"1.02\"\n";

// Matching is whole-value and case-sensitive, so "1.0" and "1.020" fail against "1.02". An
// unclosed value runs to the end of the line, with \r dropped, so "1.05 old" does not match
// "1.05". In ValueCutAtRecordLimit, the opening quote sits at index 97, leaving only "1." inside
// the record.
const std::vector<OldVersionCase> kOldVersionCases = {
    {"FirstOfTwoLines", kTwoOldVersions, "1.00", 1},
    {"SecondOfTwoLines", kTwoOldVersions, "1.02", 1},
    {"LastCharacterRemoved", kTwoOldVersions, "1.0", 0},
    {"TrailingZeroAdded", kTwoOldVersions, "1.020", 0},
    {"CaseMatters", kValid + "OLDVER \"1.0a\"\n", "1.0A", 0},
    {"NoOldVersionLines", kValid, "1.10", 0},
    {"NoClosingQuoteRunsToLineEnd", kValid + "OLDVER \"1.05\n", "1.05", 1},
    {"NoClosingQuoteKeepsTrailingText", kValid + "OLDVER \"1.05 old\n", "1.05", 0},
    {"NoClosingQuoteWithCarriageReturnLineFeed", kValid + "OLDVER \"1.05\r\n", "1.05", 1},
    {"NoClosingQuoteAtEndOfFile", kValid + "OLDVER \"1.05", "1.05", 1},
    {"OnlyFirstValueOfARecord", kValid + "OLDVER \"1.00\" \"1.01\"\n", "1.01", 0},
    {"OnlyFirstKeyOfARecord", kValid + "OLDVER \"1.00\" OLDVER \"1.01\"\n", "1.01", 0},
    {"KeyWithoutQuoteSkipsTheRecord", kValid + "OLDVER 1.01\nOLDVER \"1.01\"\n", "1.01", 1},
    {"LowerCaseKey", kValid + "oldver \"1.01\"\n", "1.01", 0},
    {"ValueCutAtRecordLimit", Repeat('.', 90) + "OLDVER \"1.0123\"\n", "1.", 1},
    {"AfterControlZ", "OLDVER \"1.00\"\x1AOLDVER \"1.01\"\n", "1.01", 0},
    {"EmptyValue", "OLDVER \"\"\n", "", 1},
};

class OldVersionCases : public DescriptionFileTest, public ::testing::WithParamInterface<OldVersionCase> {};

TEST_P(OldVersionCases, MatchesWholeValues)
{
    const OldVersionCase& c = GetParam();
    WriteFile(c.content);
    // No ReadDescriptionFile call comes first, because CheckOldVersion needs no earlier read.
    EXPECT_EQ(CheckOldVersion(c.version), c.result);
}

INSTANTIATE_TEST_SUITE_P(Records, OldVersionCases, ::testing::ValuesIn(kOldVersionCases),
                         [](const ::testing::TestParamInfo<OldVersionCase>& info) { return info.param.name; });

TEST_F(DescriptionFileTest, OldVersionsAreReadAgainAtEveryCheck)
{
    FirmwareDescription d{};
    WriteFile(kValid + "OLDVER \"1.00\"\n");
    ASSERT_EQ(ReadDescriptionFile(d), 1);
    EXPECT_EQ(CheckOldVersion("1.00"), 1);

    WriteFile(kValid + "OLDVER \"1.01\"\n");
    // The rewritten file is seen without a new ReadDescriptionFile call, so nothing about old
    // versions is kept from the first read.
    EXPECT_EQ(CheckOldVersion("1.00"), 0);
    EXPECT_EQ(CheckOldVersion("1.01"), 1);

    // Deleted after start-up: every download is refused.
    fs::remove(kDescriptionFileName);
    EXPECT_EQ(CheckOldVersion("1.01"), 0);
}

TEST_F(DescriptionFileTest, DirectoryInPlaceOfTheFile)
{
    // Both calls must refuse a directory that has the description file's name.
    fs::create_directory(kDescriptionFileName);
    FirmwareDescription d{};
    EXPECT_EQ(ReadDescriptionFile(d), 0);
    EXPECT_EQ(CheckOldVersion(""), 0);
}

TEST_F(DescriptionFileTest, OnlyARegularFileOfThatNameIsRead)
{
    // Each Case pairs a trace title with a step that puts a non-regular entry in place of
    // nicfw.inf.
    struct Case {
        const char* title;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"symbolic link to a valid file",
         [] {
             std::ofstream("real.inf") << kValid;
             // The link points at a valid file, so a refusal shows that the link itself is
             // refused, not its content.
             fs::create_symlink("real.inf", kDescriptionFileName);
         }},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kDescriptionFileName, 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Removing first clears the previous case's entry; removing a path that does not exist
        // just returns false.
        fs::remove(kDescriptionFileName);
        c.make();
        const int before = CountOpenFds();
        // A reader that waits for a FIFO's writer is let go after two
        // seconds, and fails the test.
        auto reading = std::async(std::launch::async, [] {
            FirmwareDescription d{};
            return std::pair{ReadDescriptionFile(d), CheckOldVersion("1.00")};
        });
        // The read runs on its own thread, so an open that blocks on the FIFO cannot hang the
        // test. It gets two seconds before counting as a failure.
        if (reading.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            // Each open of the write end lets one waiting open go on.
            for (int i = 0; i < 500 && reading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i) {
                // A non-blocking write open of a FIFO fails while no reader has it open. The loop
                // therefore retries every 10 ms, up to 500 times, until the reading thread has
                // finished.
                const int writer = open(kDescriptionFileName, O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    close(writer);
            }
        }
        // Both calls must fail on every entry in cases.
        EXPECT_EQ(reading.get(), (std::pair{0, 0}));
        // Once the thread has ended, neither call may have left a descriptor open.
        EXPECT_EQ(CountOpenFds(), before);
    }
}

// Junk must neither crash the reader nor leave a field unterminated.
TEST_F(DescriptionFileTest, BinaryJunk)
{
    // The fixed seed makes every run read the same twenty files, so a failure repeats.
    std::mt19937 random(8450);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20; ++round) {
        std::string junk(4096, '\0');
        for (char& c : junk)
            c = static_cast<char>(byte(random));
        // Sprinkle keys and quotes so that the passes get past the first step.
        for (const char* key : {"NEWVER \"", "FWFILE \"", "HWTYPE \"", "OLDVER \"", "\"", "\n"})
            junk.insert(static_cast<std::size_t>(byte(random)) * 16, key);
        int result = -1;
        const FirmwareDescription d = Read(junk, result);
        // The junk may parse either way, but no value other than 0 or 1 is allowed.
        EXPECT_TRUE(result == 0 || result == 1);
        ExpectTerminated(d);
        // The result is ignored: this call only has to return on junk without crashing.
        CheckOldVersion("1.00");
    }
}

TEST_F(DescriptionFileTest, TenMegabyteLine)
{
    // 10 << 20 is 10,485,760 bytes with no line feed, which the reader splits into 100-character
    // records.
    std::string content(10 << 20, 'x');
    for (std::size_t at = 1000; at + 20 < content.size(); at += 1'000'003)
        content.replace(at, 11, "HWTYPE \"T\" ");
    // The last OLDVER record has no line feed, so the check also reads a value that ends at the
    // end of the file.
    content += "\nNEWVER \"1.10\"\nFWFILE \"nic110.bin\"\nOLDVER \"1.00\"";
    int result = -1;
    const FirmwareDescription d = Read(content, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(d.hardwareTypeCount, 5);
    EXPECT_EQ(CheckOldVersion("1.00"), 1);
}

TEST_F(DescriptionFileTest, NonZeroCountOnEntryOutsideTheTableIsRefused)
{
    WriteFile(kValid);
    FirmwareDescription d{};
    // A count of -1 or 6, each just outside 0 to 5, fails the read even though the file is valid.
    d.hardwareTypeCount = -1;
    EXPECT_EQ(ReadDescriptionFile(d), 0);
    d.hardwareTypeCount = 6;
    EXPECT_EQ(ReadDescriptionFile(d), 0);
}

} // namespace
} // namespace nicfw::test
