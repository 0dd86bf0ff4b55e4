#include "config/Startup.h"

#include <string>

namespace nicfw {

int PrepareApplication(StartupPlatform& platform, FirmwareDescription& description)
{
    std::uint16_t offered = 0;
    if (platform.sockets.Startup(kSocketVersion11, offered) != 0) {
        platform.reporter.ShowMessageBox(kStartupCaption, kSocketLibraryFailureText);
        return 0;
    }
    // Both bytes must match: a 1.0 library fails, a newer one answers 1.1.
    if (offered != kSocketVersion11) {
        platform.reporter.ShowMessageBox(kStartupCaption, kSocketLibraryFailureText);
        return 0;
    }

    description.hardwareTypeCount = 0;
    if (!ReadDescriptionFile(description)) {
        const std::string text = std::string("Cannot read \"") + kDescriptionFileName + "\" file. Exit this utility.";
        platform.reporter.ShowMessageBox(kStartupCaption, text);
        return 0;
    }

    // Checked after the file on purpose: a missing file wins over the NT refusal.
    if (platform.host.IsWindowsNt()) {
        platform.reporter.RunPlatformRefusal();
        return 0;
    }
    return 1;
}

int ShutDownApplication(SocketLibrary& sockets)
{
    sockets.Cleanup();
    return 0;
}

} // namespace nicfw
