#include "workflow/CardList.h"

#include "protocol/Discovery.h"

#include <cstring>

namespace nicfw {
namespace {

constexpr std::size_t kNameColumns = 17;
constexpr std::size_t kIpColumn = 18;
constexpr std::size_t kIpColumns = 22;
constexpr std::size_t kVersionColumn = 40;

std::string Field(const char* text, std::size_t width, std::size_t limit)
{
    return std::string(text, strnlen(text, std::min(width, limit)));
}

} // namespace

std::string FormatCardListLine(const CardEntry& entry)
{
    std::string line = Field(entry.name, sizeof entry.name, kNameColumns);
    line.resize(kIpColumn, ' ');
    line += Field(entry.ipText, sizeof entry.ipText, kIpColumns);
    line.resize(kVersionColumn, ' ');
    line += Field(entry.firmwareVersion, sizeof entry.firmwareVersion, sizeof entry.firmwareVersion);
    return line;
}

int RefreshCardList(Services& services, MainDialogState& state, CardListView& view)
{
    const int count = DiscoverCards(services, state.description, state.replies, state.cardTable);
    view.ShowCards(state.cardTable, count);
    return count;
}

} // namespace nicfw
