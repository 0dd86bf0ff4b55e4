#pragma once

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace nicfw::test {

// The helper as built, run by root.
extern const std::string kBuiltHelper;

// An unprivileged user and group that need no account.
constexpr int kMemberUid = 47110;
constexpr int kMemberGid = 47110;

// A copy of the built helper installed as the package installs it:
// root:kMemberGid, mode 0750, with `capabilities` (the package's by default).
class InstalledHelper {
public:
    explicit InstalledHelper(const std::string& capabilities = "cap_chown,cap_dac_override,cap_net_admin+p");
    InstalledHelper(const InstalledHelper&) = delete;
    InstalledHelper& operator=(const InstalledHelper&) = delete;
    ~InstalledHelper();
    bool Ok() const { return ok_; }
    // The command line that runs it with `arguments` as a member of the
    // group, with nothing inheritable.
    std::vector<std::string> AsMember(const std::vector<std::string>& arguments) const;

private:
    std::filesystem::path dir_;
    bool ok_ = false;
};

// The command line that runs the built helper as root.
std::vector<std::string> AsRoot(const std::vector<std::string>& arguments);

// The namespace's IPv4 routes of every table and its neighbour entries, as
// ip shows them.
struct Tables {
    std::string routes;
    std::string neighbours;
    static Tables Now();
    bool operator==(const Tables&) const = default;
};
void PrintTo(const Tables& tables, std::ostream* out);

// Sets up the private namespace this process is in as a small LAN host:
// nicfw0 (10.77.0.1/16, peer nicfw1, default via 10.77.255.254), an
// administrator's static entry 10.77.0.9 (02:00:00:00:00:09), on-link
// 10.77.3.3/32 and 192.168.1.20/32 via the gateway, and vpn0 (a veth) that
// 10.60.0.0/16 goes through. "" when done, else what failed.
std::string SetUpLanHost();

// One running session: its standard input and output are pipes of this
// process, its standard error is kept.
class SessionProcess {
public:
    explicit SessionProcess(std::vector<std::string> argv);
    SessionProcess(const SessionProcess&) = delete;
    SessionProcess& operator=(const SessionProcess&) = delete;
    ~SessionProcess();

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Send(const std::string& line);
    // The next answer line, without its newline; "<end of output>" when the
    // session closed its output, "<no answer>" after 20 s.
    std::string ReadLine();
    // Sends `line` and reads up to its final answer; the wait lines before
    // it go to `waits`.
    std::string Ask(const std::string& line, std::vector<std::string>* waits = nullptr);
    void CloseInput() { input_.Reset(); }
    void Signal(int signal);
    // Its exit status, or 128 + the signal that ended it; -1 after 20 s.
    int Wait();
    // Everything it wrote to standard error.
    std::string Errors() const;

private:
    pid_t pid_ = -1;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd errors_;
    UniqueFd ended_; // pidfd
    std::string pending_;
    int status_ = -1;
};

// The run folder of this process's network namespace.
std::filesystem::path RunFolderPath();

// Removes this namespace's run folder, whatever a failed test left in it.
// It is removed first too: the namespace is new, so whatever is there was
// left by a dead namespace that had the same inode.
class RunFolderCleanup {
public:
    RunFolderCleanup();
    ~RunFolderCleanup();

private:
    std::filesystem::path path_;
};

} // namespace nicfw::test
