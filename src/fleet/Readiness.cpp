/*
 * Judges the cards that a discovery found against the firmware description and the host's state.
 * AnsweredCards replays the stored replies in order through one working record to rebuild each
 * card, and drops any card whose MAC text was already seen. AssessCard then places each card as
 * current, ready or not ready, with its reasons. The other functions check the firmware image and
 * the backup folder, and each returns a message only when something is wrong.
 */
#include "fleet/Readiness.h"

#include "platform/FixedText.h"
#include "platform/InputFile.h"
#include "protocol/CardParameters.h"
#include "protocol/Datagram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace nicfw {
namespace {

bool ListsHardwareType(const FirmwareDescription& description, std::string_view type)
{
    // At most five hardware types are read, and a negative count reads none.
    const int count = std::clamp(description.hardwareTypeCount, 0, 5);
    for (int i = 0; i < count; ++i) {
        if (FieldText(description.hardwareTypes[i]) == type)
            return true;
    }
    return false;
}

} // namespace

int StoredReplyCount(const ReplyStore& replies)
{
    // Discovery marks the slot after its last reply with a length of 0 or less.
    int count = 0;
    // When every slot is filled, the count stops at kReplySlots.
    while (count < kReplySlots && replies.replyLengths[count] > 0)
        ++count;
    return count;
}

std::vector<AnsweredCard> AnsweredCards(const ReplyStore& replies, int replyCount,
                                        const std::vector<int>& cardReplies)
{
    // As the card table does it: one working record for the pass, so a reply
    // that lacks an item shows what an earlier one gave, as the list shows it.
    CardParameters record;
    ClearCardParameters(record);
    std::vector<AnsweredCard> cards;
    replyCount = std::clamp(replyCount, 0, kReplySlots);
    for (int i = 0; i < replyCount; ++i) {
        // Each reply starts with a three-byte header that is skipped; the clamp keeps the read
        // inside the buffer, so a stored length under 3 decodes zero bytes.
        const int length = std::clamp<int>(replies.replyLengths[i], 3, kMaxDatagram);
        // Every reply is decoded before the filter, even one not named in cardReplies, so its
        // items carry forward into later cards.
        DecodeCardReply(record, replies.replyBuffers[i] + 3, length - 3);
        if (std::find(cardReplies.begin(), cardReplies.end(), i) == cardReplies.end())
            continue;
        AnsweredCard card{};
        FormatIpText(record.ipAddress, card.entry.ipText);
        CopyText(card.entry.name, record.cardName);
        CopyText(card.entry.firmwareVersion, record.firmwareVersion);
        FormatMacText(record.macAddress, card.entry.macText);
        // Cards are matched by MAC text, so the first reply from a card is the one kept and later
        // repeats are dropped.
        const bool seen = std::any_of(cards.begin(), cards.end(), [&](const AnsweredCard& other) {
            return FieldText(other.entry.macText) == FieldText(card.entry.macText);
        });
        if (seen)
            continue;
        card.hardwareType = std::string(FieldText(record.hardwareType));
        cards.push_back(std::move(card));
    }
    return cards;
}

bool RunsNewVersion(const CardEntry& card, const FirmwareDescription& description)
{
    const std::string_view version = FieldText(card.firmwareVersion);
    // An empty version never counts as new, even when newVersion is also empty.
    return !version.empty() && version == FieldText(description.newVersion);
}

const char* FleetStateName(FleetState state)
{
    switch (state) {
    case FleetState::Ready:
        return "ready";
    case FleetState::Current:
        return "current";
    case FleetState::NotReady:
        break;
    }
    // NotReady breaks out to this return, as does any value the switch does not name.
    return "not-ready";
}

CardReadiness AssessCard(const AnsweredCard& card, const FirmwareDescription& description,
                         const std::vector<std::string>& hostProblems)
{
    CardReadiness readiness{card, FleetState::NotReady, {}};
    const bool listed = ListsHardwareType(description, card.hardwareType);
    const std::string version(FieldText(card.entry.firmwareVersion));
    // A card is current only when its type is listed and it runs the new version; host problems
    // are not added to such a card.
    if (listed && RunsNewVersion(card.entry, description)) {
        readiness.state = FleetState::Current;
        return readiness;
    }
    // No test returns early, so one card can collect several reasons, for example an unlisted type
    // and a disallowed version.
    if (!listed)
        readiness.reasons.push_back("hardware type \"" + card.hardwareType + "\" is not listed in nicfw.inf");
    // A zero from CheckOldVersion counts as a version that OLDVER does not allow.
    if (CheckOldVersion(card.entry.firmwareVersion) == 0)
        readiness.reasons.push_back("version \"" + version + "\" is not one that OLDVER in nicfw.inf allows");
    // Host problems are added to every card that is not current, so a single host problem keeps
    // all of those cards from being ready.
    readiness.reasons.insert(readiness.reasons.end(), hostProblems.begin(), hostProblems.end());
    if (readiness.reasons.empty())
        readiness.state = FleetState::Ready;
    return readiness;
}

std::optional<std::string> ImageProblem(const char* fileName)
{
    const std::string name = std::string("image ") + fileName;
    // A FIFO in its place must not hang the check.
    const InputFile file = OpenInputFile(fileName, true);
    switch (file.status) {
    case InputFile::Status::Missing:
        return name + " is missing";
    case InputFile::Status::CannotOpen:
        return name + " cannot be read: " + file.error;
    case InputFile::Status::NotRegular:
        return name + " is not a regular file";
    case InputFile::Status::Opened:
        break;
    }
    // An empty file is reported before any read is tried.
    if (file.size == 0)
        return name + " is empty";
    char byte;
    // One byte is read to show that the data can be read, not only opened.
    if (::read(file.fd.Get(), &byte, 1) != 1)
        return name + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> BackupFolderProblem(const StateEnvironment& environment)
{
    const std::filesystem::path folder = BackupsFolderPath(environment);
    // An empty path means no folder could be derived from the environment.
    if (folder.empty())
        return "no backup folder: set NICFW_STATE_DIR or HOME";
    const PrivateFolder opened = OpenPrivateFolder(folder, environment.user, environment.home);
    if (!opened)
        return "backup folder: " + opened.reason;
    std::string why;
    // The folder must first open as private and then show it can be written; the first step that
    // fails is the one reported.
    if (!FolderWritable(opened, why))
        return "backup folder " + folder.string() + " is not writable: " + why;
    return std::nullopt;
}

} // namespace nicfw
