#pragma once

#include "platform/HostFacts.h"
#include "platform/SocketLibrary.h"

#include <QApplication>

#include <string>
#include <vector>

namespace nicfw {

// The application object: dialog colours for the whole program, the start-up
// checks, the main window run modally, and the socket library's clean-up.
class ToolApp : public QApplication {
    Q_OBJECT
public:
    ToolApp(int& argc, char** argv, SocketLibrary& sockets, HostFacts& host);

    // Enters the folder named by the optional argument, runs the checks and,
    // when they pass, the main window until it closes.
    // Always false: the toolkit's own loop is never entered afterwards.
    bool StartApplication();
    // Shuts the socket library down; the process exit code (128 + the
    // signal when an end signal closed the window).
    int ExitApplication();

private:
    SocketLibrary& sockets_;
    HostFacts& host_;
    // What is left of the command line once Qt has taken its own options.
    std::vector<std::string> arguments_;
    int signalStatus_ = 0;
};

// Light grey behind buttons and static texts with black text; edit fields and
// list boxes keep the system's colours.
void ApplyDialogColours(QApplication& application);

} // namespace nicfw
