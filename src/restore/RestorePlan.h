#pragma once

#include "backup/SettingsBackup.h"
#include "protocol/CardParameters.h"
#include "restore/CardRestore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// The words both faces use around a restore: what it will change before
// they ask, and where the card stands after one that failed.

// "Settings of MAC saved TIME in FILE, for the card now at IP:"
std::string RestorePlanHeading(const std::filesystem::path& file, const SettingsBackup& backup,
                               const CardParameters& card);
// "cardName: NICFW-CARD -> OFFICE-LASER"
std::string RestoreChangeLine(const FieldChange& change);
inline constexpr char kRestoreNothingChanges[] = "(the card already has them)";
inline constexpr char kRestoreQuestion[] = "Write these settings to the card?";

// How a restore failed, for the words after it.
enum class RestoreFailure {
    NotFound,    // no card with the backup's MAC answered: nothing was written
    NotVerified, // written, not confirmed
    Unreachable, // the route set-up failed or the card did not answer there
};

// The card named as its backup names it and where it answers now
// (`now`: the card found by its MAC after the failure, or nothing):
// "The settings of OFFICE-LASER (02-00-00-12-34-56) were not confirmed.
//  It answers now at 11.22.33.44 as NICFW-CARD."
std::string RestoreFailureText(const SettingsBackup& backup, RestoreFailure failure,
                               const std::optional<CardParameters>& now);

} // namespace nicfw
