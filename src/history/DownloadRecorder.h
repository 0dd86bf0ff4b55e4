#pragma once

#include "history/DialogTrail.h"
#include "history/HistoryEntry.h"
#include "platform/Clock.h"
#include "workflow/CardList.h"
#include "workflow/DownloadWorkflow.h"
#include "workflow/MainDialogState.h"

#include <optional>
#include <string>

namespace nicfw {

// One press of "Firmware Download" and what the history keeps of it.
struct RecordedDownload {
    DownloadResult result = DownloadResult::NothingSelected;
    // Empty when no run took place (nothing selected, a run already active).
    std::optional<HistoryEntry> entry;
};

// Runs the workflow on the selected row and describes the run for the
// history. `trail` must be the dialog host that the workflow and its
// operations were given, `clock` the clock of its services. Either face owns
// one beside its workflow.
class DownloadRecorder {
public:
    DownloadRecorder(Clock& clock, DialogTrail& trail, std::string face)
        : clock_(clock), trail_(trail), face_(std::move(face))
    {
    }

    RecordedDownload Run(DownloadWorkflow& workflow, const MainDialogState& state, CardListView& list);

private:
    Clock& clock_;
    DialogTrail& trail_;
    std::string face_;
};

inline constexpr char kFaceGui[] = "gui";
inline constexpr char kFaceCli[] = "cli";

// The history's word for how a download ended.
const char* HistoryResultOf(DownloadResult result);

} // namespace nicfw
