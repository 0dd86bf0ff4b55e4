/*
 * Lays out a CardParameters record as named fields for JSON or text output. ListParameters builds
 * the fields in record order. Texts pass through Printable, and addresses use the shared IP and
 * MAC formatters. WriteParameters prints one aligned line per field.
 */
#include "protocol/ParameterListing.h"

#include "protocol/CardTable.h"

#include <cstring>
#include <iomanip>

namespace nicfw {
namespace {

template <std::size_t N>
nlohmann::json Text(const char (&field)[N])
{
    // strnlen stops at the array's end, so a field with no terminating zero still yields at most N
    // bytes.
    return Printable(std::string_view(field, strnlen(field, N)));
}

std::string Ip(const std::uint8_t (&bytes)[4])
{
    char text[20];
    FormatIpText(bytes, text);
    return text;
}

} // namespace

// Texts are bytes of unknown encoding; JSON needs valid UTF-8, so anything
// else is shown escaped rather than passed through.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        // Bytes 0x20..0x7E are kept. Any other byte becomes \x plus two lower-case hex digits:
        // 0xE9 gives "\xe9", since 0xE9 >> 4 is 14 ('e') and 0xE9 & 0xF is 9.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::vector<ParameterField> ListParameters(const CardParameters& r)
{
    char mac[20];
    FormatMacText(r.macAddress, mac);
    std::vector<ParameterField> fields = {
        {"leadByte", r.leadByte},
        {"ipAddress", Ip(r.ipAddress)},
        {"subnetMask", Ip(r.subnetMask)},
        {"baudCode1", r.baudCode1},
        {"baudCode2", r.baudCode2},
        {"spareByte", r.spareByte},
        {"option09", r.option09},
        {"option0C", r.option0C},
        {"option08", r.option08},
        {"option0A", r.option0A},
        {"option0B", r.option0B},
        {"mode05", r.mode05},
        {"infoFC", r.infoFC},
        {"infoFE", r.infoFE},
        {"infoFD", r.infoFD},
        {"info0D", r.info0D},
        {"info0E", r.info0E},
        {"baudRate", r.baudRate},
        {"baudIndex", r.baudIndex},
        {"cardName", Text(r.cardName)},
        {"text06", Text(r.text06)},
        {"spareText6", Text(r.spareText6)},
        {"spareText16", Text(r.spareText16)},
        {"firmwareVersion", Text(r.firmwareVersion)},
        {"macAddress", std::string(mac)},
        {"name0F", Text(r.name0F)},
        {"text10", Text(r.text10)},
    };
    // The four short texts are named by index, from "shortTexts[0]" to "shortTexts[3]".
    for (int i = 0; i < 4; ++i)
        fields.push_back({"shortTexts[" + std::to_string(i) + "]", Text(r.shortTexts[i])});
    const std::vector<ParameterField> rest = {
        {"name15", Text(r.name15)},
        {"has15", r.has15},
        // The one item the card keeps scrambled on the wire is a secret: say
        // whether it is set, never what it is.
        {"scrambledText", r.scrambledText[0] == '\0' ? "" : "(set)"},
        {"hardwareType", Text(r.hardwareType)},
        {"hasHardwareType", r.hasHardwareType},
        {"option18", r.option18},
        {"option19", r.option19},
        {"infoF9", r.infoF9},
        {"hasF8", r.hasF8},
        {"textF6", Text(r.textF6)},
    };
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
}

void WriteParameters(std::ostream& out, const CardParameters& record, std::string_view indent)
{
    for (const auto& field : ListParameters(record)) {
        // Strings print without JSON quotes, while numbers and booleans print as dump() gives
        // them, for example 7 or true.
        const std::string value = field.value.is_string() ? field.value.get<std::string>() : field.value.dump();
        // Names are left-aligned in 18 columns. The longest name here has 15 characters, so at
        // least three spaces separate name and value.
        out << indent << std::left << std::setw(18) << field.name << value << '\n';
    }
    out << std::flush;
}

} // namespace nicfw
