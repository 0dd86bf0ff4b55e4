#pragma once

#include "config/FirmwareDescription.h"
#include "hostjournal/HostRights.h"
#include "platform/HostNetworks.h"
#include "platform/ProcessRunner.h"
#include "transfer/DataPorts.h"

#include <optional>
#include <string>
#include <vector>

namespace nicfw {

// An IPv4 address of a local interface, with its prefix.
struct LocalInterface {
    std::string name;
    Ipv4Address address{};
    int prefixLength = 32;
};

// What one discovery round showed.
struct DiscoveryRound {
    bool portInUse = false;            // no query went out: another program holds port 8451
    bool querySent = true;             // false: the query could not be sent at all
    int listed = 0;                    // cards of a type nicfw.inf lists
    std::vector<Ipv4Address> senders;  // every card that answered, once per MAC
};

// Everything outside the process that doctor looks at, so that the checks
// run on a test's facts as well as on the host's.
class DoctorHost {
public:
    virtual ~DoctorHost() = default;
    // The local interfaces' IPv4 addresses.
    virtual std::vector<LocalInterface> Interfaces() = 0;
    // The host address a run would use (the routes' pick), if any.
    virtual std::optional<Ipv4Address> HostAddress() = 0;
    virtual HostChangeRight ChangeRight() = 0;
    // Opens and ends one session of the route helper; why it failed, or nothing.
    virtual std::optional<std::string> SessionProblem(const std::string& helper, const std::string& interfaceName) = 0;
    // The state folder, and why a backup could not be written there.
    virtual std::string StateFolder() = 0;
    virtual std::optional<std::string> StateFolderProblem() = 0;
    // nicfw.inf of the current folder, as the start-up reads it; false when it cannot.
    virtual bool ReadDescription(FirmwareDescription& description) = 0;
    virtual std::string CurrentFolder() = 0;
    virtual std::optional<std::string> ImageProblem(const char* fileName) = 0;
    // One discovery as a run would make it ("" : the routes pick the interface).
    virtual DiscoveryRound Discover(const FirmwareDescription& description, const std::string& interfaceName) = 0;
    // Whether this process may read the host firewall (CAP_NET_ADMIN).
    virtual bool MayReadFirewall() = 0;
    // nft, iptables-save, ip: read-only programs.
    virtual ProgramOutput Run(const CommandLine& argv) = 0;
    virtual DataPortRange DataPorts() = 0;
};

} // namespace nicfw
