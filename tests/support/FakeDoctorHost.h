#pragma once

#include "doctor/DoctorHost.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nicfw::test {

// A rule set that tests/doctor/rulesets/capture wrote, by file name.
std::string CapturedRuleset(const std::string& name);

// A host where every check of doctor passes, until a test changes a fact:
// br0 holds 10.77.0.1/16, one card answers, nft shows the lab's drop with
// the shipped table and the mark rule, iptables-save is not installed.
class FakeDoctorHost final : public DoctorHost {
public:
    std::vector<LocalInterface> interfaces{{"lo", {127, 0, 0, 1}, 8}, {"br0", {10, 77, 0, 1}, 16},
                                           {"eth1", {192, 168, 5, 1}, 24}};
    std::optional<Ipv4Address> hostAddress = Ipv4Address{10, 77, 0, 1};
    HostChangeRight right{true, "/usr/libexec/nicfw/nicfw-netadmin", {}};
    std::optional<std::string> sessionProblem;
    std::vector<std::string> sessions; // the interfaces sessions were opened for
    std::optional<std::string> folderProblem;
    bool descriptionRead = true;
    std::optional<std::string> imageProblem;
    DiscoveryRound round{false, true, 1, {{10, 77, 1, 20}}};
    std::vector<std::string> discoveredOn;
    bool root = true;
    // Program name -> what it prints; a name that is missing is not installed.
    std::map<std::string, ProgramOutput> programs{
        {"nft", {true, 0, CapturedRuleset("drop-shipped-mark.json"), ""}},
        {"ip", {true, 0, "[]", ""}},
    };
    std::vector<std::string> ran;

    std::vector<LocalInterface> Interfaces() override { return interfaces; }
    std::optional<Ipv4Address> HostAddress() override { return hostAddress; }
    HostChangeRight ChangeRight() override { return right; }
    std::optional<std::string> SessionProblem(const std::string&, const std::string& interfaceName) override
    {
        sessions.push_back(interfaceName);
        return sessionProblem;
    }
    std::string StateFolder() override { return "/home/ann/.local/state/nicfw/backups"; }
    std::optional<std::string> StateFolderProblem() override { return folderProblem; }
    bool ReadDescription(FirmwareDescription& description) override
    {
        std::strcpy(description.newVersion, "2.00");
        std::strcpy(description.firmwareFile, "nicfw200.bin");
        std::strcpy(description.hardwareTypes[0], "HW-100");
        description.hardwareTypeCount = 1;
        return descriptionRead;
    }
    std::string CurrentFolder() override { return "/srv/fw"; }
    std::optional<std::string> ImageProblem(const char*) override { return imageProblem; }
    DiscoveryRound Discover(const FirmwareDescription&, const std::string& interfaceName) override
    {
        discoveredOn.push_back(interfaceName);
        return round;
    }
    bool MayReadFirewall() override { return root; }
    ProgramOutput Run(const CommandLine& argv) override
    {
        ran.push_back(JoinCommandLine(argv));
        const auto found = programs.find(argv.front());
        return found == programs.end() ? ProgramOutput{} : found->second;
    }
    DataPortRange DataPorts() override { return kDefaultDataPorts; }
};


} // namespace nicfw::test
