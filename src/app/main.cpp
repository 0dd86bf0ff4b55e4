#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"
#include "ui/ToolApp.h"

int main(int argc, char** argv)
{
    nicfw::PosixSocketLibrary sockets;
    nicfw::LinuxHostFacts host;
    nicfw::ToolApp app(argc, argv, sockets, host);
    app.StartApplication();
    return app.ExitApplication();
}
