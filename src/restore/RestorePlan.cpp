/*
 * Builds the text both faces show around a restore: the heading above the list of changes, each
 * change line, and the message after a failure, which ends with where the card answers now.
 */
#include "restore/RestorePlan.h"

#include "protocol/CardTable.h"
#include "protocol/ParameterListing.h"

#include <cstring>

namespace nicfw {
namespace {

std::string IpText(const CardParameters& record)
{
    char text[20];
    FormatIpText(record.ipAddress, text);
    return text;
}

std::string NameText(const CardParameters& record)
{
    // cardName is a fixed array, so strnlen bounds it at the array's size when no terminator comes
    // first.
    return Printable(std::string_view(record.cardName, strnlen(record.cardName, sizeof record.cardName)));
}

} // namespace

std::string RestorePlanHeading(const std::filesystem::path& file, const SettingsBackup& backup,
                               const CardParameters& card)
{
    return "Settings of " + backup.macText + " saved " + UtcTimeText(backup.facts.savedAt) + " in "
        + file.string() + ", for the card now at " + IpText(card) + ":";
}

std::string RestoreChangeLine(const FieldChange& change)
{
    return change.name + ": " + change.now + " -> " + change.restored;
}

std::string RestoreFailureText(const SettingsBackup& backup, RestoreFailure failure,
                               const std::optional<CardParameters>& now)
{
    // The card is named as the backup names it, so the message identifies it even when its current
    // name differs.
    const std::string card = NameText(backup.settings) + " (" + backup.macText + ")";
    std::string text;
    switch (failure) {
    case RestoreFailure::NotFound:
        text = card + " did not answer. Nothing was written.";
        break;
    case RestoreFailure::NotVerified:
        text = "The settings of " + card + " were written but not confirmed.";
        break;
    case RestoreFailure::Unreachable:
        text = "The settings of " + card + " could not be written: the card cannot be reached.";
        break;
    }
    if (now)
        text += " It answers now at " + IpText(*now) + " as " + NameText(*now) + ".";
    else
        text += " It does not answer now.";
    return text;
}

} // namespace nicfw
