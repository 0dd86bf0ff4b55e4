/*
 * Converts history entries to and from single JSON lines, matches an entry against a card the user
 * names, and formats times. HistoryLine serializes through HistoryToJson, and HistoryFromLine
 * reverses it, rejecting any line whose format number, field types or required fields differ. An
 * empty knownName or knownIp is written as name or ip, so it reads back filled rather than empty.
 */
#include "history/HistoryEntry.h"

#include "platform/SystemCalls.h"

#include <cctype>
#include <ctime>

namespace nicfw {

nlohmann::json HistoryToJson(const HistoryEntry& entry)
{
    return {{"format", kHistoryFormat},
            {"time", entry.time},
            {"face", entry.face},
            {"action", entry.action},
            {"mac", entry.mac},
            {"ip", entry.ip},
            {"name", entry.name},
            {"versionBefore", entry.versionBefore},
            {"versionAfter", entry.versionAfter},
            {"newVersion", entry.newVersion},
            {"dialogs", entry.dialogs},
            {"result", entry.result},
            {"endDialog", entry.endDialog},
            {"wallMs", entry.wallMs},
            {"backupFile", entry.backupFile},
            {"knownName", entry.knownName.empty() ? entry.name : entry.knownName},
            {"knownIp", entry.knownIp.empty() ? entry.ip : entry.knownIp}};
}

std::string HistoryLine(const HistoryEntry& entry)
{
    // An indent of -1 gives compact output with no line break, so the entry stays on one line;
    // ensure_ascii false keeps UTF-8 as it is, and the replace handler substitutes invalid UTF-8
    // bytes instead of throwing.
    return HistoryToJson(entry).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HistoryEntry> HistoryFromLine(const std::string& line)
{
    // With exceptions off, bad input yields a discarded value that is_object rejects, so malformed
    // JSON gives nothing rather than an exception.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto format = object.find("format");
    if (format == object.end() || !format->is_number_integer() || format->get<int>() != kHistoryFormat)
        return std::nullopt;
    HistoryEntry entry;
    // Copies a string field into `to`; false when the key is missing or not a string, which
    // rejects the whole line.
    const auto text = [&](const char* key, std::string& to) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return false;
        to = it->get<std::string>();
        return true;
    };
    if (!text("time", entry.time) || !text("face", entry.face) || !text("action", entry.action)
        || !text("mac", entry.mac) || !text("ip", entry.ip) || !text("name", entry.name)
        || !text("versionBefore", entry.versionBefore) || !text("versionAfter", entry.versionAfter)
        || !text("newVersion", entry.newVersion) || !text("result", entry.result)
        || !text("backupFile", entry.backupFile))
        return std::nullopt;
    // Lines written before these were kept name the card as it answered.
    if (!text("knownName", entry.knownName))
        entry.knownName = entry.name;
    if (!text("knownIp", entry.knownIp))
        entry.knownIp = entry.ip;
    const auto dialogs = object.find("dialogs");
    if (dialogs == object.end() || !dialogs->is_array())
        return std::nullopt;
    // Any element that is not an integer rejects the line: for example [1, 2, "x"] gives nothing.
    for (const auto& number : *dialogs) {
        if (!number.is_number_integer())
            return std::nullopt;
        entry.dialogs.push_back(number.get<int>());
    }
    const auto endDialog = object.find("endDialog");
    const auto wallMs = object.find("wallMs");
    if (endDialog == object.end() || !endDialog->is_number_integer() || wallMs == object.end()
        || !wallMs->is_number_integer())
        return std::nullopt;
    entry.endDialog = endDialog->get<int>();
    entry.wallMs = wallMs->get<std::int64_t>();
    return entry;
}

namespace {

// A MAC as the list writes it, or with colons, in either case: one form.
std::string MacKey(std::string_view text)
{
    std::string key;
    // Colons become hyphens and letters become lowercase, so "AA:BB:CC:00:11:22" and
    // "aa-bb-cc-00-11-22" give the same key.
    for (const char c : text)
        key += c == ':' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

bool HistoryEntryIsOfCard(const HistoryEntry& entry, std::string_view card)
{
    // An empty query would otherwise match any entry whose ip, name or known field is empty.
    if (card.empty())
        return false;
    // Only the MAC is normalized; addresses and names must match exactly, case included.
    return MacKey(card) == MacKey(entry.mac) || card == entry.ip || card == entry.knownIp || card == entry.name
           || card == entry.knownName;
}

std::string FormatUtcTime(std::int64_t wallMs)
{
    // Integer division drops the milliseconds: 1500 gives second 1.
    const std::time_t seconds = static_cast<std::time_t>(wallMs / 1000);
    std::tm utc{};
    // An empty string when the platform cannot convert the seconds.
    if (!UtcTimeOf(seconds, utc))
        return {};
    char text[32];
    // strftime returns 0 when the text would not fit, which gives an empty string.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return {text, length};
}

} // namespace nicfw
