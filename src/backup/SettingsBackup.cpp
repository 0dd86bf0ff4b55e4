/*
 * Writes, reads and lists the JSON files that keep a card's settings. BackupJson stores each raw
 * reply datagram as hex beside the decoded fields. ParseBackup checks every key and rebuilds the
 * record by decoding those hex replies again, and it refuses a file whose stated MAC differs from
 * the one the replies give. WriteBackup opens the private folder and writes atomically under a
 * MAC-and-time name, adding a counter when that name is taken. ListBackups reads every candidate
 * file through ReadBackupFile and sorts the results.
 */
#include "backup/SettingsBackup.h"

#include "platform/SystemCalls.h"
#include "platform/Version.h"
#include "protocol/CardTable.h"
#include "protocol/Datagram.h"
#include "protocol/ParameterListing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace nicfw {
namespace {

using nlohmann::json;

// A file carrying more replies than this is refused in ParseBackup.
constexpr std::size_t kMaxReplies = 4;

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    // Two digits per byte, high nibble first: 0xA5 becomes "a5".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// Lower-case hex as Hex writes it, nothing else.
std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text)
{
    // A text of odd length cannot stand for whole bytes.
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        // Upper-case letters and any other character give -1, which refuses the whole text; "A5"
        // is refused, "a5" is not.
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // With "a5", high is 10 and low is 5, so 10 << 4 | 5 = 0xA5.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string MacText(const CardParameters& record)
{
    char text[20];
    FormatMacText(record.macAddress, text);
    return text;
}

std::string IpText(const std::uint8_t (&address)[4])
{
    char text[20];
    FormatIpText(address, text);
    return text;
}

CardParameters Decoded(const ReplyDatagrams& replies, std::uint8_t fill)
{
    CardParameters record;
    ClearCardParameters(record);
    // Only the MAC and IP are preset with the fill, after the rest of the record is cleared;
    // RepliesGiveAddresses depends on this.
    std::memset(record.macAddress, fill, sizeof record.macAddress);
    std::memset(record.ipAddress, fill, sizeof record.ipAddress);
    for (const auto& reply : replies)
        DecodeCardReply(record, reply.data() + 3, static_cast<int>(reply.size()) - 3);
    return record;
}

// Whether the replies themselves give the MAC and IP address: decoded over
// two different starting values, fields that the replies set come out equal.
bool RepliesGiveAddresses(const ReplyDatagrams& replies)
{
    // If the replies set the MAC and IP, both records hold the same bytes; if a field is left
    // unset, one record keeps 00 bytes and the other FF, and the comparison fails.
    const CardParameters zeros = Decoded(replies, 0x00);
    const CardParameters ones = Decoded(replies, 0xFF);
    return std::memcmp(zeros.macAddress, ones.macAddress, sizeof zeros.macAddress) == 0
        && std::memcmp(zeros.ipAddress, ones.ipAddress, sizeof zeros.ipAddress) == 0;
}

BackupRead Refused(std::string reason) { return BackupRead{std::nullopt, std::move(reason)}; }

// The key's value when it is there with the type asked for.
const json* Member(const json& object, const char* key, json::value_t type)
{
    const auto found = object.find(key);
    if (found == object.end())
        return nullptr;
    // An unsigned number is also accepted where an integer is asked for, because nlohmann::json
    // parses a non-negative literal such as "version": 1 as unsigned.
    if (found->type() != type && !(type == json::value_t::number_integer && found->is_number_unsigned()))
        return nullptr;
    return &*found;
}

std::string TimeText(std::int64_t seconds, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    UtcTimeOf(t, parts);
    char text[32];
    // The 32-byte buffer holds the longer, 20-character form with its terminator.
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

std::optional<std::int64_t> ParseUtcTime(const std::string& text)
{
    std::tm parts{};
    const char* end = ParseTime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", parts);
    // Text left over after the final Z is refused as well, so a trailing space makes the time
    // unreadable.
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    return static_cast<std::int64_t>(UtcSecondsOf(parts));
}

} // namespace

std::string ToolVersion() { return kToolVersion; }

std::string UtcTimeText(std::int64_t seconds) { return TimeText(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

std::string CompactUtcTime(std::int64_t seconds) { return TimeText(seconds, "%Y%m%dT%H%M%SZ"); }

std::string BackupFileName(const CardParameters& settings, std::int64_t seconds)
{
    return MacText(settings) + "_" + CompactUtcTime(seconds) + ".json";
}

std::string BackupJson(const ReplyDatagrams& replies, const CardParameters& settings, const BackupFacts& facts)
{
    json hexReplies = json::array();
    for (const auto& reply : replies)
        hexReplies.push_back(Hex(reply));
    json fields = json::object();
    // The decoded fields are keyed by name, and the top-level name, firmware and hardware texts
    // are copied out of them.
    for (const auto& field : ListParameters(settings))
        fields[field.name] = field.value;
    const json document = {
        {"format", kBackupFormatName},
        {"version", kBackupFormatVersion},
        {"mac", MacText(settings)},
        {"ip", IpText(settings.ipAddress)},
        {"name", fields["cardName"]},
        {"firmwareVersion", fields["firmwareVersion"]},
        {"hardwareType", fields["hardwareType"]},
        {"savedAt", UtcTimeText(facts.savedAt)},
        {"toolVersion", facts.toolVersion},
        {"newVersion", facts.newVersion},
        {"replies", hexReplies},
        {"fields", fields},
    };
    // The output is indented by 2 and non-ASCII is kept as is; invalid UTF-8 is replaced rather
    // than throwing, and a trailing newline ends the file.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

BackupRead ParseBackup(std::string_view text)
{
    // With exceptions off, a parse error yields a discarded value instead of a throw, and that
    // value is turned into a refusal below.
    const json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded())
        return Refused("not JSON, or cut short");
    if (!document.is_object())
        return Refused("not a settings backup");
    const json* format = Member(document, "format", json::value_t::string);
    if (format == nullptr || format->get<std::string>() != kBackupFormatName)
        return Refused("not a settings backup");
    const json* version = Member(document, "version", json::value_t::number_integer);
    if (version == nullptr)
        return Refused("no format version");
    // The version must match exactly; a file with version 2 gives the reason "format version 2 is
    // not 1".
    if (version->get<std::int64_t>() != kBackupFormatVersion)
        return Refused("format version " + version->dump() + " is not " + std::to_string(kBackupFormatVersion));

    // Each of these keys must be a string, even newVersion when it is empty; the file's own name,
    // ip and firmware texts are only checked for type, since the record comes from the replies.
    for (const char* key : {"mac", "ip", "name", "firmwareVersion", "hardwareType", "savedAt", "toolVersion",
                            "newVersion"}) {
        if (Member(document, key, json::value_t::string) == nullptr)
            return Refused(std::string("no text \"") + key + "\"");
    }
    if (Member(document, "fields", json::value_t::object) == nullptr)
        return Refused("no \"fields\"");
    const std::optional<std::int64_t> savedAt = ParseUtcTime(document["savedAt"].get<std::string>());
    if (!savedAt)
        return Refused("\"savedAt\" is not a UTC time");

    const json* hexReplies = Member(document, "replies", json::value_t::array);
    // An empty array is refused the same way as a missing one.
    if (hexReplies == nullptr || hexReplies->empty())
        return Refused("no settings reply");
    if (hexReplies->size() > kMaxReplies)
        return Refused("more replies than a settings read takes");
    SettingsBackup backup;
    for (const json& item : *hexReplies) {
        if (!item.is_string())
            return Refused("a reply is not hex text");
        std::optional<std::vector<std::uint8_t>> bytes = FromHex(item.get<std::string>());
        if (!bytes)
            return Refused("a reply is not hex text");
        if (bytes->size() > static_cast<std::size_t>(kMaxDatagram))
            return Refused("a reply is larger than a card's reply can be");
        // IsReply runs on the whole reply, including the three bytes that Decoded later skips.
        if (!IsReply(bytes->data(), static_cast<std::ptrdiff_t>(bytes->size())))
            return Refused("a reply does not decode: it lacks the \"hbm\" mark");
        backup.replies.push_back(std::move(*bytes));
    }
    // This runs on all replies before the record is kept, so a backup that cannot give the
    // addresses never reaches the write-back.
    if (!RepliesGiveAddresses(backup.replies))
        return Refused("the reply does not decode: it gives no MAC or IP address");
    // The zero fill matches a cleared record, which is what the settings read decodes into.
    backup.settings = Decoded(backup.replies, 0x00);
    backup.macText = MacText(backup.settings);
    // The check compares texts in the same form MacText writes, so the file's "mac" has to match
    // it character for character.
    if (document["mac"].get<std::string>() != backup.macText)
        return Refused("its MAC address " + document["mac"].get<std::string>() + " is not the reply's "
                       + backup.macText);
    // The facts are filled in only once every check has passed; every refusal above leaves the
    // backup empty.
    backup.facts.savedAt = *savedAt;
    backup.facts.toolVersion = document["toolVersion"].get<std::string>();
    backup.facts.newVersion = document["newVersion"].get<std::string>();
    return BackupRead{std::move(backup), {}};
}

BackupRead ReadBackupFile(const std::filesystem::path& path)
{
    std::error_code error;
    // The size is taken before opening, so a file larger than the limit is refused without being
    // read into memory.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return Refused("cannot read it: " + error.message());
    if (size > kMaxBackupFileBytes)
        return Refused("larger than a settings backup can be");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Refused("cannot read it");
    std::string text;
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Grown since the size was taken: not read beyond what was checked.
    if (static_cast<std::size_t>(in.gcount()) != text.size() || in.peek() != std::ifstream::traits_type::eof())
        return Refused("it changed while being read");
    return ParseBackup(text);
}

CardParameters WriteBackRecord(const SettingsBackup& backup)
{
    CardParameters record = backup.settings;
    // The record is a copy, so the stored backup keeps its decoded settings unchanged.
    AdjustRestoreAddress(record);
    return record;
}

BackupWritten WriteBackup(const std::filesystem::path& backups, UserId owner, const std::filesystem::path& home,
                          const ReplyDatagrams& replies, const CardParameters& settings, const BackupFacts& facts)
{
    BackupWritten written;
    written.folder = backups.string();
    const PrivateFolder folder = OpenPrivateFolder(backups, owner, home);
    // If the folder cannot be opened, its reason is passed on and the path stays empty, which
    // callers read as "not written".
    if (!folder) {
        written.reason = folder.reason;
        return written;
    }
    const std::string text = BackupJson(replies, settings, facts);
    const std::string stem = MacText(settings) + "_" + CompactUtcTime(facts.savedAt);
    // Try 1 uses the plain name and tries 2 to 99 add "-2" to "-99"; only a name that is already
    // taken moves on to the next try.
    for (int counter = 1; counter < 100; ++counter) {
        const std::string name = counter == 1 ? stem + ".json" : stem + "-" + std::to_string(counter) + ".json";
        const WriteOutcome outcome = WriteFileAtomically(folder, name, text, ExistingFile::Keep);
        if (outcome.written) {
            written.path = backups / name;
            return written;
        }
        // Any failure other than a taken name stops at once with its own reason.
        if (!outcome.exists) {
            written.reason = outcome.reason;
            return written;
        }
    }
    written.reason = "too many backups of this card in one second";
    return written;
}

std::string BackupRefusal(const BackupWritten& written)
{
    return "The card's settings cannot be saved in \"" + written.folder + "\": " + written.reason
        + ". Nothing was changed on the card.";
}

std::vector<BackupListEntry> ListBackups(const std::filesystem::path& backups)
{
    std::vector<BackupListEntry> entries;
    std::error_code error;
    // An error from the constructor or from increment ends the loop, so a missing folder gives an
    // empty list rather than a failure.
    for (std::filesystem::directory_iterator it(backups, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        // Hidden files are skipped; extension() is ".json" only when there is a stem in front, so
        // the filename is never empty here.
        if (path.extension() != ".json" || path.filename().string().front() == '.' || !it->is_regular_file())
            continue;
        BackupRead read = ReadBackupFile(path);
        // Unreadable files are still listed, with the reason they were refused.
        entries.push_back(BackupListEntry{path, std::move(read.backup), std::move(read.reason)});
    }
    std::sort(entries.begin(), entries.end(), [](const BackupListEntry& a, const BackupListEntry& b) {
        // Readable entries come before unreadable ones.
        if (a.backup.has_value() != b.backup.has_value())
            return a.backup.has_value();
        if (a.backup && a.backup->facts.savedAt != b.backup->facts.savedAt)
            return a.backup->facts.savedAt > b.backup->facts.savedAt;
        const std::string nameA = a.path.filename().string();
        const std::string nameB = b.path.filename().string();
        // Unreadable entries sort by ascending name.
        if (!a.backup)
            return nameA < nameB;
        // Within one second "-2" follows the plain name, "-10" follows "-9".
        if (nameA.size() != nameB.size())
            return nameA.size() > nameB.size();
        return nameA > nameB;
    });
    return entries;
}

std::optional<std::filesystem::path> NewestBackupFor(const std::filesystem::path& backups, std::string_view macText)
{
    // The listing is already newest first, so the first matching entry is the newest.
    for (const BackupListEntry& entry : ListBackups(backups)) {
        if (entry.backup && entry.backup->macText == macText)
            return entry.path;
    }
    return std::nullopt;
}

} // namespace nicfw
