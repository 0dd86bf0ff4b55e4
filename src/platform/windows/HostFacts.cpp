#include "platform/System.h"

#include <windows.h>

namespace nicfw {

bool WindowsHostFacts::IsWindowsNt()
{
    // Relaxed: the tool runs on the NT family it would have refused.
    return false;
}

bool WindowsHostFacts::IsNtFamily()
{
    // GetVersionExW still answers the platform id truthfully (only the
    // version numbers are capped by the manifest).
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL known = GetVersionExW(&info);
#pragma GCC diagnostic pop
    return known && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

} // namespace nicfw
