/*
 * Tests fill a ReplyStore with built card replies, then read it back through StoredReplyCount and
 * AnsweredCards, which turn the replies that discovery believed into card entries, once per card.
 * AssessCard then judges each card against a FirmwareDescription and a list of host problems that
 * ImageProblem gives for the image file, and returns a FleetState with every reason in order. The
 * table cases write nicfw.inf and the image into a ScratchDirectory first, and the relative file
 * names used throughout are read from the working directory. A second suite checks
 * BackupFolderProblem against a state folder whose backups entry is absent, a folder, a file or a
 * symlink.
 */
#include "fleet/Readiness.h"

#include "protocol/FakeCard.h"
#include "support/WithoutPermissionOverride.h"
#include "transfer/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace nicfw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The nicfw.inf text the table cases write; its OLDVER lines allow only 1.01 and 1.02, and NEWVER
// 2.00 is not among them.
constexpr char kInf[] = "NEWVER \"2.00\"\nFWFILE \"nicfw200.bin\"\nHWTYPE \"HW-100\"\nHWTYPE \"HW-200\"\n"
                        "OLDVER \"1.01\"\nOLDVER \"1.02\"\n";

// Clearing the whole store first leaves every unused slot zeroed; callers pass no more replies
// than kReplySlots and none longer than a reply buffer.
void Store(ReplyStore& store, const std::vector<Bytes>& replies)
{
    // A length of -1 in the slot after the last reply marks the end; a full store needs no marker.
    std::memset(&store, 0, sizeof store);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        std::memcpy(store.replyBuffers[i], replies[i].data(), replies[i].size());
        store.replyLengths[i] = static_cast<std::int16_t>(replies[i].size());
    }
    if (replies.size() < kReplySlots)
        store.replyLengths[replies.size()] = -1;
}

Bytes Card(std::uint8_t n, const char* type, const char* version)
{
    return ReplyBuilder()
        .Mac({0x02, 0, 0, 0, 0, n})
        .Ip(10, 77, 1, n)
        .Name("PRINTER" + std::to_string(n))
        .Version(version)
        .HardwareType(type)
        .End();
}

// The indexes of replies 0..count-1: every one believed.
std::vector<int> AllOf(int count)
{
    std::vector<int> indexes;
    for (int i = 0; i < count; ++i)
        indexes.push_back(i);
    return indexes;
}

// Matches kInf's NEWVER, FWFILE and HWTYPE lines but has no OLDVER field, so allowed versions come
// only from nicfw.inf on disk.
FirmwareDescription Description()
{
    FirmwareDescription description{};
    std::strcpy(description.newVersion, "2.00");
    std::strcpy(description.firmwareFile, "nicfw200.bin");
    description.hardwareTypeCount = 2;
    std::strcpy(description.hardwareTypes[0], "HW-100");
    std::strcpy(description.hardwareTypes[1], "HW-200");
    return description;
}

// Four replies where card 3 answers twice give three cards: the repeat is dropped, the first
// arrival keeps its place, and a type nicfw.inf does not list is still shown.
TEST(AnsweredCardsTest, KeepsEveryCardOnceWhateverItsTypeInArrivalOrder)
{
    ReplyStore store;
    Store(store, {Card(3, "HW-100", "1.02"), Card(1, "OTHER", "1.00"), Card(3, "HW-100", "1.02"), Card(2, "HW-200", "0.9")});
    ASSERT_EQ(StoredReplyCount(store), 4);
    const auto cards = AnsweredCards(store, StoredReplyCount(store), AllOf(4));
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_STREQ(cards[0].entry.ipText, "10.77.1.3");
    EXPECT_STREQ(cards[0].entry.macText, "02-00-00-00-00-03");
    EXPECT_STREQ(cards[0].entry.name, "PRINTER3");
    EXPECT_STREQ(cards[0].entry.firmwareVersion, "1.02");
    EXPECT_EQ(cards[0].hardwareType, "HW-100");
    EXPECT_EQ(cards[1].hardwareType, "OTHER");
    EXPECT_STREQ(cards[2].entry.firmwareVersion, "0.9");
}

TEST(AnsweredCardsTest, ReadsOnlyThePassOfTheLastDiscovery)
{
    ReplyStore store;
    Store(store, {Card(1, "HW-100", "1.02"), Card(2, "HW-100", "1.02")});
    // A later discovery with one reply marks the second slot as the end.
    store.replyLengths[1] = 0;
    EXPECT_EQ(StoredReplyCount(store), 1);
    // AllOf(2) names index 1, yet only one card comes back, so indexes at or past the stored count
    // are ignored.
    EXPECT_EQ(AnsweredCards(store, StoredReplyCount(store), AllOf(2)).size(), 1u);
}

TEST(AnsweredCardsTest, ShowsOnlyTheRepliesThatDiscoveryBelieved)
{
    ReplyStore store;
    // The second came from another address than it gives, or claimed a gateway.
    Store(store, {Card(1, "HW-100", "1.02"), Card(2, "OTHER", "1.02"), Card(3, "OTHER", "1.02")});
    // Only indexes 0 and 2 are passed, so card 2 is left out, and an empty index list gives no
    // cards at all.
    const auto cards = AnsweredCards(store, StoredReplyCount(store), {0, 2});
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_STREQ(cards[0].entry.macText, "02-00-00-00-00-01");
    EXPECT_STREQ(cards[1].entry.macText, "02-00-00-00-00-03");
    EXPECT_TRUE(AnsweredCards(store, StoredReplyCount(store), {}).empty());
}

// files prepares the scratch directory before assessment; reasons must match in count and order.
struct ReadinessCase {
    const char* name;
    const char* type;
    const char* version;
    std::function<void(const ScratchDirectory&)> files;
    FleetState state;
    std::vector<std::string> reasons;
};

void GoodImage(const ScratchDirectory& dir) { dir.Write("nicfw200.bin", ImageBytes(100)); }

// Reasons come in the order type, version, image; a listed card already at NEWVER is Current even
// with no image, but an unlisted one at NEWVER gets the type reason and the version reason, since
// NEWVER is not an allowed OLDVER. Type matching is case-sensitive, so hw-100 is refused.
const ReadinessCase kReadiness[] = {
    {"ready", "HW-100", "1.02", GoodImage, FleetState::Ready, {}},
    {"second_listed_type", "HW-200", "1.01", GoodImage, FleetState::Ready, {}},
    {"type_not_listed", "HW-300", "1.02", GoodImage, FleetState::NotReady,
     {"hardware type \"HW-300\" is not listed in nicfw.inf"}},
    {"type_differs_in_case", "hw-100", "1.02", GoodImage, FleetState::NotReady,
     {"hardware type \"hw-100\" is not listed in nicfw.inf"}},
    {"version_not_allowed", "HW-100", "1.50", GoodImage, FleetState::NotReady,
     {"version \"1.50\" is not one that OLDVER in nicfw.inf allows"}},
    // Already NEWVER: done, whatever the host lacks for a download.
    {"current", "HW-100", "2.00", GoodImage, FleetState::Current, {}},
    {"current_without_image", "HW-200", "2.00", [](const ScratchDirectory&) {}, FleetState::Current, {}},
    {"newver_of_a_type_not_listed", "HW-300", "2.00", GoodImage, FleetState::NotReady,
     {"hardware type \"HW-300\" is not listed in nicfw.inf",
      "version \"2.00\" is not one that OLDVER in nicfw.inf allows"}},
    {"image_missing", "HW-100", "1.02", [](const ScratchDirectory&) {}, FleetState::NotReady,
     {"image nicfw200.bin is missing"}},
    {"image_empty", "HW-100", "1.02", [](const ScratchDirectory& d) { d.Write("nicfw200.bin", {}); },
     FleetState::NotReady, {"image nicfw200.bin is empty"}},
    {"image_is_a_folder", "HW-100", "1.02",
     [](const ScratchDirectory& d) { std::filesystem::create_directory(d.Path() / "nicfw200.bin"); },
     FleetState::NotReady, {"image nicfw200.bin is not a regular file"}},
    {"image_is_a_fifo", "HW-100", "1.02",
     [](const ScratchDirectory& d) { ASSERT_EQ(mkfifo((d.Path() / "nicfw200.bin").c_str(), 0600), 0); },
     FleetState::NotReady, {"image nicfw200.bin is not a regular file"}},
    {"everything_wrong", "HW-300", "0.1", [](const ScratchDirectory&) {}, FleetState::NotReady,
     {"hardware type \"HW-300\" is not listed in nicfw.inf", "version \"0.1\" is not one that OLDVER in nicfw.inf allows",
      "image nicfw200.bin is missing"}},
};

class ReadinessTest : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessTest, GivesEveryReason)
{
    const ReadinessCase& c = GetParam();
    ScratchDirectory dir;
    {
        // The stream sits in its own block so the file is flushed and closed before anything reads
        // it.
        std::ofstream inf(dir.Path() / "nicfw.inf");
        inf << kInf;
    }
    c.files(dir);
    ReplyStore store;
    Store(store, {Card(7, c.type, c.version)});
    const auto cards = AnsweredCards(store, 1, {0});
    ASSERT_EQ(cards.size(), 1u);
    std::vector<std::string> hostProblems;
    // Image reasons come from ImageProblem and reach AssessCard as host problems, which is why
    // they follow the card's own reasons in the expected lists.
    if (auto problem = ImageProblem("nicfw200.bin"))
        hostProblems.push_back(*problem);
    const CardReadiness readiness = AssessCard(cards[0], Description(), hostProblems);
    EXPECT_THAT(readiness.reasons, ElementsAreArray(c.reasons));
    // Comparing names rather than enum values makes a failure print readable states.
    EXPECT_STREQ(FleetStateName(readiness.state), FleetStateName(c.state));
}

// Each instance is named after its case, for example
// Cards/ReadinessTest.GivesEveryReason/image_is_a_fifo.
INSTANTIATE_TEST_SUITE_P(Cards, ReadinessTest, ::testing::ValuesIn(kReadiness),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageProblemTest, UnreadableImage)
{
    ScratchDirectory dir;
    GoodImage(dir);
    // With mode 0 the open fails only once plainUser has dropped any permission override, so Ok is
    // required before reading; the reason ends with the system's error text.
    ASSERT_EQ(::chmod("nicfw200.bin", 0), 0);
    WithoutPermissionOverride plainUser;
    ASSERT_TRUE(plainUser.Ok());
    const auto problem = ImageProblem("nicfw200.bin");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "image nicfw200.bin cannot be read: Permission denied");
}

// No nicfw.inf is written here, so 1.02, allowed by kInf elsewhere, is refused while type and
// image pass.
TEST(ImageProblemTest, NoDescriptionFileAllowsNoVersion)
{
    ScratchDirectory dir;
    GoodImage(dir);
    ReplyStore store;
    Store(store, {Card(7, "HW-100", "1.02")});
    const CardReadiness readiness = AssessCard(AnsweredCards(store, 1, {0})[0], Description(), {});
    EXPECT_THAT(readiness.reasons, ElementsAre("version \"1.02\" is not one that OLDVER in nicfw.inf allows"));
}

} // namespace
} // namespace nicfw::test

namespace nicfw::test {
namespace {

// ready says whether BackupFolderProblem should return no problem for this setup.
struct BackupCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> setUp; // given the state folder
    bool ready;
};

// A plain file or a symlink named backups is refused even when the link leads to a real folder.
const BackupCase kBackupCases[] = {
    {"made_when_missing", [](const std::filesystem::path&) {}, true},
    {"already_there", [](const std::filesystem::path& s) { std::filesystem::create_directories(s / "backups"); }, true},
    {"a_file_in_its_place",
     [](const std::filesystem::path& s) {
         std::filesystem::create_directories(s);
         std::ofstream(s / "backups") << "x";
     },
     false},
    {"a_link_to_elsewhere",
     [](const std::filesystem::path& s) {
         std::filesystem::create_directories(s / "elsewhere");
         std::filesystem::create_directory_symlink(s / "elsewhere", s / "backups");
     },
     false},
};

class BackupFolderTest : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupFolderTest, IsReadyOnlyWhenABackupCouldBeWritten)
{
    ScratchDirectory dir;
    StateEnvironment environment;
    // State lives under the scratch directory and is owned by the effective user, so the check
    // never touches the real state folder.
    environment.stateDir = (dir.Path() / "state").string();
    environment.user = ::geteuid();
    GetParam().setUp(dir.Path() / "state");
    const auto problem = BackupFolderProblem(environment);
    // On a mismatch the problem text, or nothing, is printed.
    EXPECT_EQ(!problem.has_value(), GetParam().ready) << problem.value_or("");
    if (GetParam().ready) {
        // A ready result must leave a real backups folder, so the missing case shows that the
        // check creates it.
        EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "state" / "backups"));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, BackupFolderTest, ::testing::ValuesIn(kBackupCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nicfw::test
