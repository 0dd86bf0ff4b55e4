#pragma once

#include "cli/TerminalDialogHost.h"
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

// The batch: every card of `macs` in turn (found again in the list before
// each, since a run refreshes it), a line or event between cards, a summary
// at the end. `notRun` are the cards left out before the start, with why.
struct BatchOptions {
    AnswerPolicy policy;
    bool keepGoing = false;
};
struct NotRun {
    CardEntry card;
    std::vector<std::string> reasons;
};
int DownloadBatch(Session& session, const std::vector<CardEntry>& cards, std::vector<NotRun> notRun,
                  const BatchOptions& options);

} // namespace nicfw::cli
