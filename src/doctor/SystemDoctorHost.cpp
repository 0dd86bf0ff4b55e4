/*
 * Answers the doctor's questions from the live host: interface addresses from getifaddrs, the
 * route helper's right and a trial session, the backup folder, the firmware description and image,
 * one discovery round, and the output of outside programs. Most methods pass straight through to
 * functions in other modules. The Services reference held from construction is used only by
 * ChangeRight and Discover.
 */
#include "doctor/SystemDoctorHost.h"

#include "fleet/Readiness.h"
#include "hostjournal/HelperSession.h"
#include "platform/FixedText.h"
#include "platform/HostAddress.h"
#include "protocol/Discovery.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>

namespace nicfw {

std::vector<LocalInterface> SystemDoctorHost::Interfaces()
{
    std::vector<LocalInterface> interfaces;
    ifaddrs* list = nullptr;
    // A failed getifaddrs gives an empty list, not an error, so such a host looks like one with no
    // IPv4 interfaces.
    if (getifaddrs(&list) != 0)
        return interfaces;
    // The owner frees the list on every return path from here on, including the loop's end.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only IPv4 entries with both a name and a netmask count, and an interface with several
        // IPv4 addresses gives one record for each.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr
            || entry->ifa_netmask == nullptr)
            continue;
        LocalInterface one;
        one.name = entry->ifa_name;
        // The four bytes are copied in network order, as sin_addr holds them.
        std::memcpy(one.address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
        const auto mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        one.prefixLength = std::popcount(static_cast<std::uint32_t>(mask));
        interfaces.push_back(std::move(one));
    }
    return interfaces;
}

std::optional<Ipv4Address> SystemDoctorHost::HostAddress()
{
    char text[kHostAddressSize] = {};
    // A zero return from the lookup means no address, and nothing is parsed.
    if (LookUpHostAddress(text, sizeof text) == 0)
        return std::nullopt;
    return ParseIpv4(text);
}

HostChangeRight SystemDoctorHost::ChangeRight()
{
    PosixProcessRunner processes;
    return FindHostChangeRight(services_, processes);
}

std::optional<std::string> SystemDoctorHost::SessionProblem(const std::string& helper, const std::string& interfaceName)
{
    std::string why;
    // A failed start leaves its reason in why, and that reason becomes the problem.
    const std::unique_ptr<HelperSession> session = HelperSession::Start(helper, interfaceName, std::nullopt, &why);
    if (!session)
        return why;
    if (!session->End(&why))
        return why.empty() ? std::string("the helper did not end its session cleanly") : why;
    return std::nullopt;
}

std::string SystemDoctorHost::StateFolder()
{
    return BackupsFolderPath(CurrentStateEnvironment()).string();
}

std::optional<std::string> SystemDoctorHost::StateFolderProblem()
{
    return BackupFolderProblem(CurrentStateEnvironment());
}

bool SystemDoctorHost::ReadDescription(FirmwareDescription& description)
{
    // The count is cleared first, so a failed read leaves no hardware types listed for later
    // checks.
    description.hardwareTypeCount = 0;
    return ReadDescriptionFile(description) != 0;
}

std::string SystemDoctorHost::CurrentFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    // If the current folder cannot be found, "." is returned in its place.
    return error ? std::string(".") : folder.string();
}

std::optional<std::string> SystemDoctorHost::ImageProblem(const char* fileName)
{
    return ::nicfw::ImageProblem(fileName);
}

DiscoveryRound SystemDoctorHost::Discover(const FirmwareDescription& description, const std::string& interfaceName)
{
    auto replies = std::make_unique<ReplyStore>();
    auto table = std::make_unique<CardTable>();
    DiscoveryNotes notes;
    DiscoveryRound round;
    round.listed = DiscoverCards(services_, description, *replies, *table,
                                 interfaceName.empty() ? nullptr : interfaceName.c_str(), &notes);
    round.portInUse = notes.portInUse;
    round.querySent = notes.querySent;
    // A card answers from the address it gives: discovery kept no other.
    for (const AnsweredCard& card : AnsweredCards(*replies, StoredReplyCount(*replies), notes.cardReplies)) {
        if (const auto address = ParseIpv4(std::string(FieldText(card.entry.ipText)).c_str()))
            round.senders.push_back(*address);
    }
    return round;
}

bool SystemDoctorHost::MayReadFirewall()
{
    return HoldsNetAdmin();
}

ProgramOutput SystemDoctorHost::Run(const CommandLine& argv)
{
    return RunForOutput(argv);
}

DataPortRange SystemDoctorHost::DataPorts()
{
    return DataPortsFromEnvironment();
}

} // namespace nicfw
