#pragma once

#include "config/FirmwareDescription.h"
#include "protocol/CardTable.h"
#include "state/StateFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// A card that answered the last discovery, whether or not nicfw.inf lists
// its hardware type (the card table keeps only those it lists).
struct AnsweredCard {
    CardEntry entry;
    std::string hardwareType;
};

// The replies that the last discovery stored, in arrival order.
int StoredReplyCount(const ReplyStore& replies);

// The cards of the replies `cardReplies` (indexes into the store: those
// that discovery found plausible, DiscoveryNotes::cardReplies) among the
// first `replyCount` stored replies, once per MAC, decoded as the card table
// decodes them. A reply that discovery left out is never one of them.
std::vector<AnsweredCard> AnsweredCards(const ReplyStore& replies, int replyCount,
                                        const std::vector<int>& cardReplies);

// What a fleet run makes of one card: a download would start, the card
// already runs NEWVER (nothing to do), or something stands in the way.
enum class FleetState { Ready, Current, NotReady };

// "ready", "current", "not-ready": the words of the JSON and the summary.
const char* FleetStateName(FleetState state);

// The card reports NEWVER as its version.
bool RunsNewVersion(const CardEntry& card, const FirmwareDescription& description);

// Whether a download of one card would start, and each reason why not.
struct CardReadiness {
    AnsweredCard card;
    FleetState state = FleetState::NotReady;
    std::vector<std::string> reasons; // empty unless NotReady
    bool Ready() const { return state == FleetState::Ready; }
    bool Current() const { return state == FleetState::Current; }
};

// A card of a listed hardware type whose version is NEWVER is current, and
// `hostProblems` do not concern it: there is nothing to download. Otherwise
// the card's own reasons (hardware type listed, version allowed by OLDVER)
// followed by `hostProblems`, which hold for every card alike.
CardReadiness AssessCard(const AnsweredCard& card, const FirmwareDescription& description,
                         const std::vector<std::string>& hostProblems);

// The image must be a regular, non-empty, readable file in the current
// directory. Nothing when it is.
std::optional<std::string> ImageProblem(const char* fileName);

// The backup folder must be one this user may write: opened (and made, when
// missing) as a download's backup would open it. Nothing when it is.
std::optional<std::string> BackupFolderProblem(const StateEnvironment& environment);

} // namespace nicfw
