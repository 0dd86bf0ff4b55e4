/*
 * Writes the addresses that `list` showed into the last-list file in the state folder.
 * LastListText builds the text from the card table, keeping only rows whose IP and MAC texts are
 * in listed form. RememberLastList then replaces the file with that text in one write.
 */
#include "cli/LastList.h"

#include "hostnet/HostCommands.h"
#include "platform/FixedText.h"
#include "protocol/ParameterListing.h"
#include "state/StateFolder.h"

namespace nicfw::cli {
namespace {

// IPv4 dotted text as inet_ntop writes it, and MAC text as the list's.
bool ListedForm(const std::string& ip, const std::string& mac)
{
    // The IP must parse and then format back to exactly the same text, so text that parses but
    // prints differently is left out.
    const std::optional<Ipv4Bytes> address = ParseIpv4(ip.c_str());
    return address && Ipv4Text(*address) == ip && ParseMacText(mac.c_str());
}

} // namespace

std::string LastListText(const CardTable& table, int count)
{
    std::string text = "# nicfw last-list 1\n";
    for (int row = 0; row < count && row < kCardTableRows; ++row) {
        const CardEntry& entry = table[row];
        const std::string ip(FieldText(entry.ipText));
        const std::string mac(FieldText(entry.macText));
        if (!ListedForm(ip, mac))
            continue;
        text += ip + ' ' + mac + ' ' + Printable(FieldText(entry.name)) + '\n';
    }
    return text;
}

bool RememberLastList(const std::string& text, std::string& error)
{
    const StateEnvironment environment = CurrentStateEnvironment();
    const PrivateFolder folder = OpenPrivateFolder(StateFolderPath(environment), environment.user, environment.home);
    const WriteOutcome outcome = WriteFileAtomically(folder, kLastListFileName, text);
    if (!outcome.written)
        error = outcome.reason;
    return outcome.written;
}

} // namespace nicfw::cli
