/*
 * Runs the doctor checks in a fixed order and collects their findings, handing each to an optional
 * callback as soon as it exists. The interface check fills `chosen`, which later steps depend on:
 * the route helper's session is tried only when the right is granted and an interface was chosen,
 * and the firewall check takes its LAN from it. One discovery round feeds both the discovery check
 * and the firewall check.
 */
#include "doctor/Doctor.h"

#include "doctor/Checks.h"

namespace nicfw {

std::vector<Finding> RunDoctor(DoctorHost& host, const std::string& interfaceName,
                               const std::function<void(const Finding&)>& onFinding)
{
    std::vector<Finding> findings;
    // The callback sees each finding before it is moved into the list, so a caller can print
    // progress while later checks are still running.
    const auto add = [&](Finding finding) {
        if (onFinding)
            onFinding(finding);
        findings.push_back(std::move(finding));
    };

    const std::vector<LocalInterface> interfaces = host.Interfaces();
    std::optional<LocalInterface> chosen;
    add(CheckInterface(interfaceName, interfaces, host.HostAddress(), chosen));

    const HostChangeRight right = host.ChangeRight();
    std::optional<std::string> sessionProblem;
    if (right.granted && chosen)
        sessionProblem = host.SessionProblem(right.helper, chosen->name);
    add(CheckChangeRight(right, sessionProblem));

    add(CheckStateFolder(host.StateFolder(), host.StateFolderProblem()));

    FirmwareDescription description{};
    // The image is checked only when nicfw.inf could be read, because its file name comes from the
    // description.
    const bool read = host.ReadDescription(description);
    for (Finding& finding : CheckDescription(read, description, host.CurrentFolder(),
                                             read ? host.ImageProblem(description.firmwareFile) : std::nullopt))
        add(std::move(finding));

    const DiscoveryRound round = host.Discover(description, interfaceName);
    add(CheckDiscovery(round, chosen, interfaces));

    for (Finding& finding : CheckFirewall(host, chosen, round))
        add(std::move(finding));
    return findings;
}

} // namespace nicfw
