/*
 * Formats card list lines in fixed columns and refreshes the list by rediscovering the cards into
 * the shared state.
 */
#include "workflow/CardList.h"

#include "platform/FixedText.h"
#include "protocol/Discovery.h"

namespace nicfw {
namespace {

constexpr std::size_t kNameColumns = 17;
constexpr std::size_t kIpColumn = 18;
constexpr std::size_t kIpColumns = 22;
constexpr std::size_t kVersionColumn = 40;

} // namespace

std::string FormatCardListLine(const CardEntry& entry)
{
    std::string line(FieldText(entry.name).substr(0, kNameColumns));
    // Names are cut to 17 and padded to column 18; addresses are cut to 22 and padded to 40. A
    // 5-character name gets 13 spaces, then an 11-character address gets 11.
    line.resize(kIpColumn, ' ');
    line += FieldText(entry.ipText).substr(0, kIpColumns);
    line.resize(kVersionColumn, ' ');
    line += FieldText(entry.firmwareVersion);
    return line;
}

int RefreshCardList(Services& services, MainDialogState& state, CardListView& view)
{
    const int count = DiscoverCards(services, state.description, state.replies, state.cardTable,
                                    state.networkInterface, &state.discoveryNotes);
    view.ShowCards(state.cardTable, count);
    return count;
}

} // namespace nicfw
