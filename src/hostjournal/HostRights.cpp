/*
 * Tells whether this process holds CAP_NET_ADMIN, read with capget, and where the helper program
 * is: first beside the running executable, as /proc/self/exe names it, then in NICFW_LIBEXEC_DIR.
 * The two answers are independent; callers combine them.
 */
#include "hostjournal/HostRights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

namespace nicfw {
namespace {

constexpr char kHelperName[] = "nicfw-netadmin";

// A filesystem error counts as not executable; access() checks against the real user and group
// IDs.
bool Executable(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

} // namespace

bool HoldsNetAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // A failing capget is taken as not holding the right.
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

std::string FindNetadmin()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / kHelperName;
        if (Executable(beside))
            return beside;
    }
    const std::filesystem::path installed = std::filesystem::path(NICFW_LIBEXEC_DIR) / kHelperName;
    return Executable(installed) ? installed.string() : std::string();
}

} // namespace nicfw
