#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"
#include "ui/InfoOptions.h"
#include "ui/SignalWatcher.h"
#include "ui/ToolApp.h"

#include <iostream>

int main(int argc, char** argv)
{
    // Before anything of Qt: --help and --version need no display.
    if (const std::optional<int> answered = nicfw::AnswerInfoOption(argc, argv, std::cout))
        return *answered;
    // Before Qt starts a thread of its own: every thread inherits the mask,
    // and the window takes the signals through its event loop.
    nicfw::BlockEndSignals();
    nicfw::PosixSocketLibrary sockets;
    nicfw::LinuxHostFacts host;
    nicfw::ToolApp app(argc, argv, sockets, host);
    app.StartApplication();
    return app.ExitApplication();
}
