/*
 * Reads and writes the process's Linux capability sets through raw capget and capset with a
 * version 3 header. HoldsHelperRights tests the permitted set. PassNetAdminToIp makes
 * CAP_NET_ADMIN the only inheritable and ambient capability, so that ip, once started, keeps it.
 * FileRights adds two capabilities to the effective set for as long as it lives and then restores
 * the saved effective words.
 */
#include "netadmin/Capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace nicfw::netadmin {
namespace {

struct CapabilitySets {
    // A pid of 0 means the calling process.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 spreads each set over two 32-bit words; CAP_TO_INDEX and CAP_TO_MASK pick the word
    // and the bit.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};

    bool Read() { return syscall(SYS_capget, &header, data) == 0; }
    bool Write() { return syscall(SYS_capset, &header, data) == 0; }
    bool Permitted(int cap) const { return (data[CAP_TO_INDEX(cap)].permitted & CAP_TO_MASK(cap)) != 0; }
};

constexpr int kFileCaps[] = {CAP_DAC_OVERRIDE, CAP_CHOWN};

} // namespace

bool HoldsHelperRights()
{
    CapabilitySets caps;
    return caps.Read() && caps.Permitted(CAP_NET_ADMIN) && caps.Permitted(CAP_DAC_OVERRIDE)
        && caps.Permitted(CAP_CHOWN);
}

bool PassNetAdminToIp()
{
    CapabilitySets caps;
    if (!caps.Read() || !caps.Permitted(CAP_NET_ADMIN))
        return false;
    for (auto& set : caps.data)
        set.inheritable = 0;
    // A capability can be raised as ambient only when it is both permitted and inheritable, so it
    // is put in the inheritable set first.
    caps.data[CAP_TO_INDEX(CAP_NET_ADMIN)].inheritable = CAP_TO_MASK(CAP_NET_ADMIN);
    // All ambient capabilities are cleared before the raise, so CAP_NET_ADMIN ends up the only
    // one.
    if (!caps.Write() || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return false;
    // When the raise fails but the process runs as root, ip runs as root too and still counts as
    // having the right.
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0 || geteuid() == 0;
}

FileRights::FileRights()
{
    CapabilitySets caps;
    if (!caps.Read())
        return;
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
        saved_[i] = caps.data[i].effective;
    for (const int cap : kFileCaps) {
        if (caps.Permitted(cap))
            caps.data[CAP_TO_INDEX(cap)].effective |= CAP_TO_MASK(cap);
    }
    // raised_ is set only when capset succeeded, so the destructor restores only what was really
    // changed.
    raised_ = caps.Write();
}

FileRights::~FileRights()
{
    if (!raised_)
        return;
    // The caller reads errno of the call made in the scope.
    const int error = errno;
    // Reads the sets again, so that only the effective words change back and the permitted and
    // inheritable sets stay as they are now.
    CapabilitySets caps;
    if (caps.Read()) {
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            caps.data[i].effective = saved_[i];
        caps.Write();
    }
    errno = error;
}

} // namespace nicfw::netadmin
