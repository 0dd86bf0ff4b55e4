/*
 * Carries out the check and recover verbs, each returning the program's exit status. RunRecover
 * proceeds in order: rights, ip found, run folder opened, host lock taken. It then undoes the dead
 * sessions' journals through ip, releases the lock and removes the folder if it is empty. A busy
 * lock is answered and counts as success, because the live holder recovers the journals itself.
 */
#include "netadmin/Commands.h"

#include "netadmin/Capabilities.h"
#include "netadmin/HostLock.h"
#include "netadmin/IpRunner.h"
#include "netadmin/Output.h"
#include "netadmin/Recovery.h"
#include "netadmin/RunFolder.h"

namespace nicfw::netadmin {
namespace {

constexpr char kNoRight[] =
    "no right to change routes: not installed with cap_chown,cap_dac_override,cap_net_admin+p, and not root";

} // namespace

int RunCheck()
{
    if (HoldsHelperRights())
        return 0;
    Diagnose(kNoRight);
    return 1;
}

int RunRecover()
{
    // The capability must pass to ip before any ip command runs, or ip would lack CAP_NET_ADMIN.
    if (!HoldsHelperRights() || !PassNetAdminToIp()) {
        Diagnose(kNoRight);
        return 1;
    }
    const std::string ip = ResolveProgram("ip");
    if (ip.empty()) {
        Diagnose("ip (iproute2) is not installed");
        return 1;
    }
    std::string why;
    const std::optional<RunFolder> folder = RunFolder::Open(kRunBase, &why);
    if (!folder) {
        Diagnose(why);
        return 1;
    }
    HostLock lock(*folder);
    // Takes the lock without waiting; all three results are handled, and only Taken goes on.
    switch (lock.TryTake(&why)) {
    case HostLock::Result::Failed:
        Diagnose(why);
        return 1;
    case HostLock::Result::Busy:
        if (const std::optional<Holder> holder = lock.ReadHolder())
            Answer("a live session of " + holder->user + " (program " + std::to_string(holder->programPid)
                   + ", since " + holder->since + ") holds the host lock; it recovers dead journals itself");
        else
            Answer("a live session holds the host lock; it recovers dead journals itself");
        return 0;
    case HostLock::Result::Taken:
        break;
    }
    const bool all = RecoverDeadJournals(*folder, {}, IpRunner(ip), [](const std::string& line) { Answer(line); });
    lock.Release();
    folder->RemoveIfEmpty();
    // Exit status 1 when any journal could not be fully undone.
    return all ? 0 : 1;
}

} // namespace nicfw::netadmin
