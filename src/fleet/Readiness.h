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

// Whether a download of one card would start, and each reason why not.
struct CardReadiness {
    AnsweredCard card;
    std::vector<std::string> reasons;
    bool Ready() const { return reasons.empty(); }
};

// The card's own reasons (hardware type listed, version allowed by OLDVER)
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
