#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"
#include "ui/SignalWatcher.h"
#include "ui/ToolApp.h"

int main(int argc, char** argv)
{
    // Before Qt starts a thread of its own: every thread inherits the mask,
    // and the window takes the signals through its event loop.
    nicfw::BlockEndSignals();
    nicfw::PosixSocketLibrary sockets;
    nicfw::LinuxHostFacts host;
    nicfw::ToolApp app(argc, argv, sockets, host);
    app.StartApplication();
    return app.ExitApplication();
}
