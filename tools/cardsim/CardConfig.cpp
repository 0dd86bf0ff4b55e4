/*
 * Parses a key=value text description of a simulated card into a CardConfig. Parsing starts from
 * Defaults(). Each non-blank line, with any '#' comment stripped, has its key lowercased and
 * looked up in a static table of setters. Each setter checks the value and writes one field of the
 * settings, the faults or the config itself, and the first bad line ends parsing with an error
 * that names its line. A mac key is required, and name0F and name15 follow the card name unless
 * they are given. FactorySettings derives a reset parameter set from a parsed config.
 */
#include "CardConfig.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace nicfw::cardsim {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so lines with CRLF endings parse like
// LF ones; an all-blank string gives an empty result.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Base 0 lets strtol take "0x1F" as hex and "017" as octal (15), not decimal. It rejects empty
// text, trailing characters, ERANGE overflow and values outside [min, max], and leaves out
// unchanged on any failure.
bool ParseInt(const std::string& text, long min, long max, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    out = value;
    return true;
}

// Copies `value` into a text field of `width` bytes that holds at most
// `limit` characters.
bool SetText(char* field, std::size_t width, std::size_t limit, const std::string& value)
{
    // Rejects text longer than limit or holding a NUL. The whole width is zeroed before copying so
    // no byte of an older, longer value survives; when limit < width the field stays
    // NUL-terminated.
    if (value.size() > limit || value.find('\0') != std::string::npos)
        return false;
    std::memset(field, 0, width);
    std::memcpy(field, value.data(), value.size());
    return true;
}

using Setter = std::function<bool(CardConfig&, const std::string&)>;

// N is deduced from the member's array type, so the zeroed width always matches the field's
// declared size while the character limit is given separately.
template <std::size_t N>
Setter TextField(char (CardParameters::*field)[N], std::size_t limit)
{
    return [=](CardConfig& c, const std::string& v) { return SetText(c.settings.*field, N, limit, v); };
}

// Accepts 0..255 in any base ParseInt takes, for example "0xFF" or "255".
Setter Byte(std::uint8_t CardParameters::*field)
{
    return [=](CardConfig& c, const std::string& v) {
        long n = 0;
        if (!ParseInt(v, 0, 255, n))
            return false;
        c.settings.*field = static_cast<std::uint8_t>(n);
        return true;
    };
}

// Only the exact strings "0" and "1" are accepted; "true" or "01" fail the line.
Setter Flag(bool CardFaults::*field)
{
    return [=](CardConfig& c, const std::string& v) {
        if (v != "0" && v != "1")
            return false;
        c.faults.*field = v == "1";
        return true;
    };
}

// The optional is filled only on a valid address; if the key never appears it stays empty.
Setter FaultAddress(std::optional<std::array<std::uint8_t, 4>> CardFaults::*field)
{
    return [=](CardConfig& c, const std::string& v) {
        std::array<std::uint8_t, 4> ip{};
        if (!ParseIpv4(v, ip.data()))
            return false;
        c.faults.*field = ip;
        return true;
    };
}

// Caps every duration at one hour (3,600,000 ms). The lower bound is per key: restart_silence_ms
// needs at least 1000, while image_restart_delay_ms may be 0.
Setter Milliseconds(int CardConfig::*field, long min)
{
    return [=](CardConfig& c, const std::string& v) {
        long n = 0;
        if (!ParseInt(v, min, 3'600'000, n))
            return false;
        c.*field = static_cast<int>(n);
        return true;
    };
}

// Each short text is a 33-byte slot holding at most 32 characters, so its last byte is always
// zero.
Setter ShortText(int index)
{
    return [=](CardConfig& c, const std::string& v) { return SetText(c.settings.shortTexts[index], 33, 32, v); };
}

// Built once on first call as a function-local static. Keys must be lowercase because
// ParseCardConfig lowercases before lookup; values are matched case-sensitively by each setter.
const std::map<std::string, Setter>& Keys()
{
    static const std::map<std::string, Setter> keys = {
        {"name", TextField(&CardParameters::cardName, 48)},
        {"ip", [](CardConfig& c, const std::string& v) { return ParseIpv4(v, c.settings.ipAddress); }},
        {"mask", [](CardConfig& c, const std::string& v) { return ParseIpv4(v, c.settings.subnetMask); }},
        {"mac",
         [](CardConfig& c, const std::string& v) {
             // The lead byte is kept equal to the first MAC octet, so it always changes together
             // with the MAC.
             if (!ParseMac(v, c.settings.macAddress))
                 return false;
             c.settings.leadByte = c.settings.macAddress[0];
             return true;
         }},
        {"hwtype", TextField(&CardParameters::hardwareType, 48)},
        {"hwtype_item",
         [](CardConfig& c, const std::string& v) {
             // Only these spellings are accepted; other values such as "0X16" or "22" fail.
             if (v == "0x16" || v == "16")
                 c.hardwareTypeTag = 0x16;
             else if (v == "0xFA" || v == "0xfa" || v == "FA" || v == "fa")
                 c.hardwareTypeTag = 0xFA;
             else
                 return false;
             return true;
         }},
        {"version", TextField(&CardParameters::firmwareVersion, 5)},
        {"baud",
         [](CardConfig& c, const std::string& v) {
             // The rate must equal a row of BaudRateTable exactly. The index, rate and both codes
             // are taken from the same row so they stay consistent; a rate missing from the table
             // fails.
             long rate = 0;
             if (!ParseInt(v, 1, 1'000'000, rate))
                 return false;
             for (int row = 0; row < kBaudRateRows; ++row) {
                 if (BaudRateTable[row].rate == rate) {
                     c.settings.baudIndex = row;
                     c.settings.baudRate = BaudRateTable[row].rate;
                     c.settings.baudCode1 = BaudRateTable[row].code1;
                     c.settings.baudCode2 = BaudRateTable[row].code2;
                     return true;
                 }
             }
             return false;
         }},
        {"mode05",
         [](CardConfig& c, const std::string& v) {
             // mode05 accepts only 0, 1 or 2.
             long n = 0;
             if (!ParseInt(v, 0, 2, n))
                 return false;
             c.settings.mode05 = static_cast<std::uint8_t>(n);
             return true;
         }},
        {"text06", TextField(&CardParameters::text06, 48)},
        {"name0f", TextField(&CardParameters::name0F, 48)},
        {"text10", TextField(&CardParameters::text10, 48)},
        {"text11", ShortText(0)},
        {"text12", ShortText(1)},
        {"text13", ShortText(2)},
        {"text14", ShortText(3)},
        {"name15", TextField(&CardParameters::name15, 48)},
        {"scrambled", TextField(&CardParameters::scrambledText, 32)},
        {"textf6", TextField(&CardParameters::textF6, 80)},
        {"option08", Byte(&CardParameters::option08)},
        {"option09", Byte(&CardParameters::option09)},
        {"option0a", Byte(&CardParameters::option0A)},
        {"option0b", Byte(&CardParameters::option0B)},
        {"option0c", Byte(&CardParameters::option0C)},
        {"option18", Byte(&CardParameters::option18)},
        {"option19", Byte(&CardParameters::option19)},
        {"info0d", Byte(&CardParameters::info0D)},
        {"info0e", Byte(&CardParameters::info0E)},
        {"infof9", Byte(&CardParameters::infoF9)},
        {"infofc", Byte(&CardParameters::infoFC)},
        {"infofd", Byte(&CardParameters::infoFD)},
        {"infofe", Byte(&CardParameters::infoFE)},
        {"factory_name", [](CardConfig& c, const std::string& v) {
             // At most 48 characters, the same limit FactorySettings uses when copying it into
             // cardName.
             if (v.size() > 48)
                 return false;
             c.factoryName = v;
             return true;
         }},
        {"replay", [](CardConfig& c, const std::string& v) {
             // The path is stored even when empty, but an empty value still fails the line.
             c.replayPath = v;
             return !v.empty();
         }},
        {"restart_silence_ms", Milliseconds(&CardConfig::restartSilenceMs, 1000)},
        {"image_restart_delay_ms", Milliseconds(&CardConfig::imageRestartDelayMs, 0)},
        {"image_mode",
         [](CardConfig& c, const std::string& v) {
             if (v == "auto")
                 c.imageMode = ImageMode::Auto;
             else if (v == "powercycle")
                 c.imageMode = ImageMode::PowerCycle;
             else
                 return false;
             return true;
         }},
        {"never_silent", Flag(&CardFaults::neverSilent)},
        {"never_return", Flag(&CardFaults::neverReturn)},
        {"answer_twice",
         [](CardConfig& c, const std::string& v) {
             // Writes the same field as replies_per_query, so whichever of the two keys comes
             // later wins.
             if (v != "0" && v != "1")
                 return false;
             c.faults.repliesPerQuery = v == "1" ? 2 : 1;
             return true;
         }},
        {"ignore_writes_after_image",
         [](CardConfig& c, const std::string& v) {
             long n = 0;
             if (!ParseInt(v, 0, 100, n))
                 return false;
             c.faults.ignoreWritesAfterImage = static_cast<int>(n);
             return true;
         }},
        {"replies_per_query",
         [](CardConfig& c, const std::string& v) {
             long n = 0;
             if (!ParseInt(v, 0, 100, n))
                 return false;
             c.faults.repliesPerQuery = static_cast<int>(n);
             return true;
         }},
        {"oversized_reply", Flag(&CardFaults::oversizedReply)},
        {"junk_before_reply", Flag(&CardFaults::junkBeforeReply)},
        {"short_before_reply", Flag(&CardFaults::shortBeforeReply)},
        {"omit_version", Flag(&CardFaults::omitVersion)},
        {"omit_hwtype", Flag(&CardFaults::omitHardwareType)},
        {"ftp_close_after_greeting", Flag(&CardFaults::ftpCloseAfterGreeting)},
        {"ftp_silent", Flag(&CardFaults::ftpSilent)},
        {"ignore_write_back", Flag(&CardFaults::ignoreWriteBack)},
        {"claim_ip", FaultAddress(&CardFaults::claimedIp)},
        {"spray_to", FaultAddress(&CardFaults::sprayTo)},
        {"spray_every_ms",
         [](CardConfig& c, const std::string& v) {
             // The spray interval must be between 1 and 10,000 ms.
             long n = 0;
             if (!ParseInt(v, 1, 10'000, n))
                 return false;
             c.faults.sprayEveryMs = static_cast<int>(n);
             return true;
         }},
        {"other_card_mac",
         [](CardConfig& c, const std::string& v) {
             std::array<std::uint8_t, 6> mac{};
             if (!ParseMac(v, mac.data()))
                 return false;
             c.faults.otherCardMac = mac;
             return true;
         }},
    };
    return keys;
}

// Baseline that every config starts from before its lines apply. It uses row 6 of the baud table
// and sets no MAC, which is why a mac line is required.
CardConfig Defaults()
{
    CardConfig config;
    ClearCardParameters(config.settings);
    CardParameters& s = config.settings;
    std::strcpy(s.cardName, "PRINTER");
    const std::uint8_t ip[4] = {10, 77, 1, 20};
    const std::uint8_t mask[4] = {255, 255, 0, 0};
    std::memcpy(s.ipAddress, ip, 4);
    std::memcpy(s.subnetMask, mask, 4);
    std::strcpy(s.hardwareType, "HW-100");
    std::strcpy(s.firmwareVersion, "1.00");
    s.baudIndex = 6;
    s.baudRate = BaudRateTable[6].rate;
    s.baudCode1 = BaudRateTable[6].code1;
    s.baudCode2 = BaudRateTable[6].code2;
    s.has15 = 1;
    s.hasHardwareType = 1;
    s.infoFE = 1;
    return config;
}

} // namespace

bool ParseIpv4(const std::string& text, std::uint8_t out[4])
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4)
        return false;
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    out[0] = static_cast<std::uint8_t>(a);
    out[1] = static_cast<std::uint8_t>(b);
    out[2] = static_cast<std::uint8_t>(c);
    out[3] = static_cast<std::uint8_t>(d);
    return true;
}

// Needs exactly 17 characters: two hex digits per octet, with ':' or '-' at offsets 2, 5, 8, 11
// and 14, and the two may be mixed. The last octet has no separator, so ':' stands in to pass the
// check.
bool ParseMac(const std::string& text, std::uint8_t out[6])
{
    if (text.size() != 17)
        return false;
    for (int i = 0; i < 6; ++i) {
        const char sep = i < 5 ? text[i * 3 + 2] : ':';
        if (sep != ':' && sep != '-')
            return false;
        unsigned byte = 0;
        for (int k = 0; k < 2; ++k) {
            const char ch = text[i * 3 + k];
            unsigned nibble = 0;
            if (ch >= '0' && ch <= '9')
                nibble = ch - '0';
            else if (ch >= 'a' && ch <= 'f')
                nibble = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F')
                nibble = ch - 'A' + 10;
            else
                return false;
            byte = byte * 16 + nibble;
        }
        out[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

std::string Ipv4Text(const std::uint8_t address[4])
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return buffer;
}

// 18 bytes fit the 17-character form plus its NUL; digits are printed in lowercase.
std::string MacText(const std::uint8_t mac[6])
{
    char buffer[18];
    std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return buffer;
}

std::optional<CardConfig> ParseCardConfig(const std::string& text, std::string& error)
{
    CardConfig config = Defaults();
    bool haveMac = false, haveName0F = false, haveName15 = false;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // A '#' anywhere starts a comment, so no value can contain '#'.
        const auto hash = line.find('#');
        const std::string content = Trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (content.empty())
            continue;
        // The split is at the first '=', so a value may itself contain '='.
        const auto eq = content.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(number) + ": expected key=value";
            return std::nullopt;
        }
        std::string key = Trim(content.substr(0, eq));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
        const std::string value = Trim(content.substr(eq + 1));
        // The line number counts every line, blank and comment-only ones included, so errors point
        // at the real line in the file.
        const auto setter = Keys().find(key);
        if (setter == Keys().end()) {
            error = "line " + std::to_string(number) + ": unknown key '" + key + "'";
            return std::nullopt;
        }
        // A setter may change config before it fails (replay does), but on any error the whole
        // config is discarded.
        if (!setter->second(config, value)) {
            error = "line " + std::to_string(number) + ": bad value for '" + key + "'";
            return std::nullopt;
        }
        // Repeated keys are allowed; a later line simply overwrites the earlier value.
        haveMac = haveMac || key == "mac";
        haveName0F = haveName0F || key == "name0f";
        haveName15 = haveName15 || key == "name15";
    }
    if (!haveMac) {
        error = "the card needs a mac";
        return std::nullopt;
    }
    // Like a card whose extra name items were never set: they follow the name.
    CardParameters& s = config.settings;
    // Done after all lines so the copies take the final card name, whatever line set it.
    if (!haveName0F)
        std::memcpy(s.name0F, s.cardName, sizeof s.name0F);
    if (!haveName15)
        std::memcpy(s.name15, s.cardName, sizeof s.name15);
    return config;
}

std::optional<CardConfig> LoadCardConfig(const std::string& path, std::string& error)
{
    // Binary mode keeps the bytes as they are; Trim later removes any carriage returns.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseCardConfig(text.str(), error);
}

CardParameters FactorySettings(const CardConfig& config, const char* version)
{
    CardParameters s;
    ClearCardParameters(s);
    std::memcpy(s.macAddress, config.settings.macAddress, 6);
    s.leadByte = s.macAddress[0];
    const std::uint8_t ip[4] = {11, 22, 33, 44};
    const std::uint8_t mask[4] = {255, 0, 0, 0};
    std::memcpy(s.ipAddress, ip, 4);
    std::memcpy(s.subnetMask, mask, 4);
    SetText(s.cardName, sizeof s.cardName, 48, config.factoryName);
    std::memcpy(s.name0F, s.cardName, sizeof s.name0F);
    std::memcpy(s.name15, s.cardName, sizeof s.name15);
    std::memcpy(s.hardwareType, config.settings.hardwareType, sizeof s.hardwareType);
    // Truncating to 5 characters first keeps within SetText's limit: "1.00.3b" becomes "1.00.".
    SetText(s.firmwareVersion, sizeof s.firmwareVersion, 5, std::string(version).substr(0, 5));
    s.baudIndex = 6;
    s.baudRate = BaudRateTable[6].rate;
    s.baudCode1 = BaudRateTable[6].code1;
    s.baudCode2 = BaudRateTable[6].code2;
    s.has15 = 1;
    s.hasHardwareType = 1;
    s.infoFE = config.settings.infoFE;
    s.info0D = config.settings.info0D;
    s.info0E = config.settings.info0E;
    return s;
}

} // namespace nicfw::cardsim
