#pragma once

#include "doctor/DoctorHost.h"
#include "platform/Services.h"

namespace nicfw {

// The host's own facts: getifaddrs, the route helper, the state folder,
// nicfw.inf in the current folder, a discovery through the protocol's own
// code, and the programs themselves. The waits pump the face's events.
class SystemDoctorHost final : public DoctorHost {
public:
    explicit SystemDoctorHost(Services& services) : services_(services) {}

    std::vector<LocalInterface> Interfaces() override;
    std::optional<Ipv4Address> HostAddress() override;
    HostChangeRight ChangeRight() override;
    std::optional<std::string> SessionProblem(const std::string& helper, const std::string& interfaceName) override;
    std::string StateFolder() override;
    std::optional<std::string> StateFolderProblem() override;
    bool ReadDescription(FirmwareDescription& description) override;
    std::string CurrentFolder() override;
    std::optional<std::string> ImageProblem(const char* fileName) override;
    DiscoveryRound Discover(const FirmwareDescription& description, const std::string& interfaceName) override;
    bool MayReadFirewall() override;
    ProgramOutput Run(const CommandLine& argv) override;
    DataPortRange DataPorts() override;

private:
    Services& services_;
};

} // namespace nicfw
