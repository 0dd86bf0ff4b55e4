/*
 * Runs host commands as child processes and waits for them while pumping services. Every outcome
 * becomes one int: the exit code, or -1 when the child could not be started or its end could not
 * be told.
 */
#include "hostnet/RunHidden.h"

#include "platform/Log.h"
#include "platform/Wait.h"

namespace nicfw {

int WaitForChild(Services& services, ChildProcess& child, std::string* errorOutput)
{
    ProcessStatus status;
    // Pumps for one second before the first poll, so even a child that ends at once costs one
    // wait.
    do {
        WaitPumping(services, 1);
        status = child.Poll();
    } while (status.state == ProcessStatus::Running);
    if (errorOutput != nullptr)
        *errorOutput = child.ErrorOutput();
    return status.state == ProcessStatus::Ended ? status.exitCode : -1;
}

int RunHidden(Services& services, ProcessRunner& processes, const CommandLine& argv, std::string* errorOutput)
{
    const std::unique_ptr<ChildProcess> child = processes.Start(argv);
    // Clears errorOutput so the caller never reads text left over from an earlier run.
    if (!child) {
        LogFailure("hostnet", "cannot start: %s", JoinCommandLine(argv).c_str());
        if (errorOutput != nullptr)
            errorOutput->clear();
        return -1;
    }
    return WaitForChild(services, *child, errorOutput);
}

} // namespace nicfw
