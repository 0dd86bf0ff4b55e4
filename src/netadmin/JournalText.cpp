/*
 * Writes and parses the two text formats of the netadmin run folder: the session journal and the
 * host lock's holder file. Each writer puts a fixed magic line first, and each parser splits the
 * text with WholeLines, checks the magic line, then checks every field with the word validators.
 * One bad field rejects the whole text. The journal parser ignores a final line that has no
 * newline, while the holder parser rejects any bytes after the last newline. WaitLine reuses
 * HolderText without its magic line.
 */
#include "netadmin/JournalText.h"

#include "netadmin/Words.h"

namespace nicfw::netadmin {
namespace {

constexpr std::string_view kJournalMagic = "nicfw-netadmin-journal 1";
constexpr std::string_view kHolderMagic = "nicfw-netadmin-holder 1";

// Always returns false, so callers can write "return Fail(...)"; `why` may be null when the caller
// has no use for a reason.
bool Fail(std::string* why, const std::string& reason)
{
    if (why != nullptr)
        *why = reason;
    return false;
}

// The complete lines of a text; what follows the last newline is dropped.
std::vector<std::string_view> WholeLines(std::string_view text)
{
    // For example, "a\nb\nc" gives {"a", "b"}, and "" or a text with no newline gives no lines.
    std::vector<std::string_view> lines;
    for (std::size_t newline; (newline = text.find('\n')) != std::string_view::npos;) {
        lines.push_back(text.substr(0, newline));
        text.remove_prefix(newline + 1);
    }
    return lines;
}

bool Digits(std::string_view text)
{
    // An empty text passes; here it is only called with one character.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool ParseHeader(std::string_view line, JournalHeader& header, std::string* why)
{
    const auto words = SplitWords(line);
    // Eight words are expected: "session", user, uid, pid, program pid, interface name, index,
    // since. The name comes before the index, and an index of 0 is rejected.
    if (!words || words->size() != 8 || (*words)[0] != "session")
        return Fail(why, "its second line is not the session's");
    const std::vector<std::string_view>& w = *words;
    const auto uid = ParseNumberWord(w[2]);
    const auto pid = ParseNumberWord(w[3]);
    const auto program = ParseNumberWord(w[4]);
    const auto index = ParseNumberWord(w[6]);
    const std::string interfaceName(w[5]);
    if (!ValidUserWord(w[1]) || !uid || !pid || !program || !ValidInterfaceName(interfaceName) || !index
        || *index == 0 || !ValidSince(w[7]))
        return Fail(why, "its session line has a field out of form");
    header = {std::string(w[1]), *uid, *pid, *program, interfaceName, *index, std::string(w[7])};
    return true;
}

bool ParseChange(std::string_view line, Change& change)
{
    const auto words = SplitWords(line);
    if (!words || words->size() < 3)
        return false;
    const std::vector<std::string_view>& w = *words;
    const bool add = w[0] == "add";
    if (!add && w[0] != "del")
        return false;
    const bool route = w[1] == "route";
    if (!route && w[1] != "neigh")
        return false;
    const auto address = ParseAddressWord(w[2]);
    if (!address || w.size() != (add ? 4u : 3u))
        return false;
    change.address = *address;
    // A delete leaves `source` and `mac` as the caller's Change had them.
    if (!add) {
        change.kind = route ? Change::Kind::DeleteRoute : Change::Kind::DeleteNeighbour;
        return true;
    }
    if (route) {
        const auto source = ParseAddressWord(w[3]);
        if (!source)
            return false;
        change.kind = Change::Kind::AddRoute;
        change.source = *source;
        return true;
    }
    const auto mac = ParseMacWithColons(std::string(w[3]).c_str());
    if (!mac)
        return false;
    change.kind = Change::Kind::AddNeighbour;
    change.mac = *mac;
    return true;
}

} // namespace

bool ValidUserWord(std::string_view word)
{
    // More than 32 characters, or a leading "-", is rejected before the characters are checked.
    if (word.empty() || word.size() > 32 || word.front() == '-')
        return false;
    for (const char c : word) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool ValidSince(std::string_view word)
{
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (word.size() != kShape.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the shape is checked, not the ranges: "9999-99-99T99:99:99Z" passes.
        if (kShape[i] == 'd' ? !Digits(word.substr(i, 1)) : word[i] != kShape[i])
            return false;
    }
    return true;
}

std::string SinceText(std::time_t when)
{
    std::tm utc{};
    char text[32] = {};
    // Any failure gives the epoch text, so the result always passes ValidSince and can be parsed
    // back.
    if (gmtime_r(&when, &utc) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0
        || !ValidSince(text))
        return "1970-01-01T00:00:00Z";
    return text;
}

std::string JournalHeaderText(const JournalHeader& header)
{
    return std::string(kJournalMagic) + "\nsession " + header.user + " " + std::to_string(header.uid) + " "
        + std::to_string(header.pid) + " " + std::to_string(header.programPid) + " " + header.interfaceName + " "
        + std::to_string(header.interfaceIndex) + " " + header.since + "\n";
}

std::string ChangeLine(const Change& change)
{
    const std::string address = Ipv4Text(change.address);
    switch (change.kind) {
    case Change::Kind::AddRoute:
        return "add route " + address + " " + Ipv4Text(change.source) + "\n";
    case Change::Kind::AddNeighbour:
        return "add neigh " + address + " " + MacWithColons(change.mac) + "\n";
    case Change::Kind::DeleteRoute:
        return "del route " + address + "\n";
    case Change::Kind::DeleteNeighbour:
        // DeleteNeighbour, and any other value, falls through to the "del neigh" line below.
        break;
    }
    return "del neigh " + address + "\n";
}

std::optional<Journal> ParseJournal(std::string_view text, std::string* why)
{
    const std::vector<std::string_view> lines = WholeLines(text);
    // An empty text, or one without a complete first line, fails here.
    if (lines.empty() || lines[0] != kJournalMagic) {
        Fail(why, "not a journal of this version (no \"nicfw-netadmin-journal 1\" line)");
        return std::nullopt;
    }
    if (lines.size() < 2) {
        Fail(why, "cut short before its session line");
        return std::nullopt;
    }
    Journal journal;
    if (!ParseHeader(lines[1], journal.header, why))
        return std::nullopt;
    // A journal with only its two header lines is valid and has no changes.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        Change change;
        if (!ParseChange(lines[i], change)) {
            Fail(why, "line " + std::to_string(i + 1) + " is no change of this version");
            return std::nullopt;
        }
        journal.changes.push_back(change);
    }
    return journal;
}

std::string HolderText(const Holder& holder)
{
    return std::string(kHolderMagic) + "\n" + holder.user + " " + std::to_string(holder.programPid) + " "
        + (holder.address ? Ipv4Text(*holder.address) : "-") + " " + (holder.mac ? MacWithColons(*holder.mac) : "-")
        + " " + holder.since + "\n";
}

std::optional<Holder> ParseHolder(std::string_view text, std::string* why)
{
    const std::vector<std::string_view> lines = WholeLines(text);
    std::size_t whole = 0;
    // The lengths of the lines plus one newline each equal the text's size only when nothing
    // follows the last newline. "M\nL\nx" has two lines but 4 bytes against 5, so it is rejected.
    for (std::string_view line : lines)
        whole += line.size() + 1;
    if (lines.size() != 2 || lines[0] != kHolderMagic || whole != text.size()) {
        Fail(why, "not a holder file of this version");
        return std::nullopt;
    }
    const auto words = SplitWords(lines[1]);
    if (!words || words->size() != 5) {
        Fail(why, "its holder line is out of form");
        return std::nullopt;
    }
    const std::vector<std::string_view>& w = *words;
    Holder holder;
    const auto pid = ParseNumberWord(w[1]);
    // "-" leaves the field nullopt. Otherwise it is parsed now, so that a failed parse shows up as
    // a field still nullopt in the check below.
    if (w[2] != "-")
        holder.address = ParseAddressWord(w[2]);
    if (w[3] != "-")
        holder.mac = ParseMacWithColons(std::string(w[3]).c_str());
    if (!ValidUserWord(w[0]) || !pid || (w[2] != "-" && !holder.address) || (w[3] != "-" && !holder.mac)
        || !ValidSince(w[4])) {
        Fail(why, "its holder line has a field out of form");
        return std::nullopt;
    }
    holder.user = std::string(w[0]);
    holder.programPid = *pid;
    holder.since = std::string(w[4]);
    return holder;
}

std::string WaitLine(const Holder& holder)
{
    std::string text = HolderText(holder);
    // Removes the magic line and its newline, then the final newline.
    text.erase(0, kHolderMagic.size() + 1);
    text.pop_back();
    return "wait " + text;
}

} // namespace nicfw::netadmin
