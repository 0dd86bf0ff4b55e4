#pragma once

#include "cli/TerminalDialogHost.h"
#include "fleet/Readiness.h"
#include "history/HistoryEntry.h"
#include "workflow/DownloadWorkflow.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw::cli {

class Session;

// How one card's download ended, as the batch summary and the exit code need it.
struct CardRun {
    DownloadResult result = DownloadResult::Failed;
    int exit = 1;
    HistoryEntry entry;
};

int ExitCodeOf(DownloadResult result);

// Milliseconds as the summary and the history show them: "41.2 s".
std::string Seconds(std::int64_t ms);

// The whole download of the card in row `row` of the session's table, dialog
// for dialog as the window runs it, added to the history afterwards. The
// session's download state must be set up (InitializeDownloadState).
CardRun DownloadCard(Session& session, int row, const AnswerPolicy& policy);

// What a batch was given to do, as the check before it found the cards.
struct NotRun {
    CardEntry card;
    std::vector<std::string> reasons;
    FleetState state = FleetState::NotReady; // Ready: left out after a failure
};
struct BatchPlan {
    std::vector<CardEntry> ready;   // downloaded in this order
    std::vector<CardEntry> current; // already at NEWVER: nothing to do
    std::vector<NotRun> notRun;     // not ready, with why
    std::string none;               // --all found no card: why (empty: it found some)
};

// The batch: every ready card in turn (found again in the list before
// each, since a run refreshes it), a line or event between cards, a summary
// at the end. Exit 0 only when every card ended with 139 or was current: a
// card that was not ready is a failure, and so is finding none unless
// `allowNone`.
struct BatchOptions {
    AnswerPolicy policy;
    bool keepGoing = false;
    bool allowNone = false;
};
int DownloadBatch(Session& session, const BatchPlan& plan, const BatchOptions& options);

} // namespace nicfw::cli
