/*
 * Decides on Linux whether this run may change the host's routes. It reads the process's effective
 * capabilities and looks for the nicfw-netadmin helper, first beside the running program and then
 * in the install directory. FindHostChangeRight passes both results to WeighHostChangeRight, which
 * takes them as plain arguments so it can be called with chosen inputs. A helper must be found in
 * every case, and without CAP_NET_ADMIN the helper's own `check` run must also succeed.
 */
#include "hostjournal/HostRights.h"

#include "hostnet/RunHidden.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

namespace nicfw {
namespace {

constexpr char kHelperName[] = "nicfw-netadmin";

// True only for an existing regular file that this process may execute. A missing path sets
// `error` rather than throwing, and access tests X_OK against the real user and group.
bool Executable(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

} // namespace

const char kNoHostChangeRightText[] =
    "Changing the host's routes needs root or the nicfw group: add yourself to the group nicfw, then log out "
    "and in again (or run as root). Nothing was sent to the card.";

bool HoldsNetAdmin()
{
    // Version 3 of capget fills two 32-bit words per set, and pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

std::string FindNetadmin()
{
    std::error_code error;
    // The helper beside the program is preferred. If /proc/self/exe cannot be read, only the
    // install directory is tried.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / kHelperName;
        if (Executable(beside))
            return beside;
    }
    const std::filesystem::path installed = std::filesystem::path(NICFW_LIBEXEC_DIR) / kHelperName;
    return Executable(installed) ? installed.string() : std::string();
}

HostChangeRight WeighHostChangeRight(Services& services, ProcessRunner& processes, bool holdsNetAdmin,
                                     const std::string& helper)
{
    // Root too changes the host only through the helper's session: its
    // journal and its lock are the same for every run.
    if (helper.empty())
        return {false, {},
                holdsNetAdmin ? "no nicfw-netadmin beside the program or in " NICFW_LIBEXEC_DIR
                              : "no CAP_NET_ADMIN, and no nicfw-netadmin that this user may run"};
    if (holdsNetAdmin)
        return {true, helper, {}};
    std::string errorOutput;
    // Without the capability, the helper's `check` run decides, and any nonzero exit is reported
    // together with what the helper wrote.
    const int exitCode = RunHidden(services, processes, {helper, "check"}, &errorOutput);
    if (exitCode != 0) {
        // One line, whatever the helper wrote.
        while (!errorOutput.empty() && (errorOutput.back() == '\n' || errorOutput.back() == '\r'))
            errorOutput.pop_back();
        // Trailing line ends are stripped first, so "denied\n" becomes "denied" rather than
        // "denied ". Line ends left inside the text become spaces.
        std::replace_if(errorOutput.begin(), errorOutput.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        std::string problem = helper + " check: exit " + std::to_string(exitCode);
        if (!errorOutput.empty())
            problem += ": " + errorOutput;
        return {false, helper, problem};
    }
    return {true, helper, {}};
}

HostChangeRight FindHostChangeRight(Services& services, ProcessRunner& processes)
{
    return WeighHostChangeRight(services, processes, HoldsNetAdmin(), FindNetadmin());
}

} // namespace nicfw
