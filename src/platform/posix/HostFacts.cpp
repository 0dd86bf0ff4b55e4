/*
 * On POSIX builds the Windows NT check always answers false.
 */
#include "platform/HostFacts.h"

namespace nicfw {

bool LinuxHostFacts::IsWindowsNt()
{
    return false;
}

} // namespace nicfw
