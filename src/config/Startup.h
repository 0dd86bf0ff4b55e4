#pragma once

#include "config/FirmwareDescription.h"
#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"

#include <string_view>

namespace nicfw {

inline constexpr char kStartupCaption[] = "LAN Card Firmware Download Tool Error";
inline constexpr char kSocketLibraryFailureText[] =
    "Winsock.dll not responding.\nCannot execute firmware download utility.";

// How the start-up tells the user why the tool will not run.
class StartupReporter {
public:
    virtual ~StartupReporter() = default;
    // A message box without owner, single OK button, no icon.
    virtual void ShowMessageBox(std::string_view caption, std::string_view text) = 0;
    // Dialog 159, run modally; its result does not matter.
    virtual void RunPlatformRefusal() = 0;
};

struct StartupPlatform {
    SocketLibrary& sockets;
    HostFacts& host;
    StartupReporter& reporter;
};

// The checks before the main window opens: socket library 1.1 exactly,
// nicfw.inf read into `description`, no Windows NT host. 1 when the main
// window may run; 0 after a refusal has been shown. Never shuts the socket
// library down, also not after a refusal: that is ShutDownApplication's job.
int PrepareApplication(StartupPlatform& platform, FirmwareDescription& description);

// The exit hook: shuts the socket library down, whatever happened before.
// Returns the process exit code (0; it tells nothing).
int ShutDownApplication(SocketLibrary& sockets);

} // namespace nicfw
