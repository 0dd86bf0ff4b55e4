#pragma once

#include "platform/HostFacts.h"
#include "platform/ProcessRunner.h"
#include "platform/SocketLibrary.h"

#include <string>

namespace nicfw {

// Winsock 2: the start-up asks WSAStartup for the requested version and
// reports the one it offers.
class WinsockLibrary final : public SocketLibrary {
public:
    int Startup(std::uint16_t requested, std::uint16_t& offered) override;
    void Cleanup() override;
};

// The NT-family test is real here (every supported Windows is of that
// family), but the refusal is relaxed as on Linux: IsWindowsNt() answers
// false so that the build runs; the refusal itself stays testable through
// the seam.
class WindowsHostFacts final : public HostFacts {
public:
    bool IsWindowsNt() override;
    // What the original's test would have found.
    static bool IsNtFamily();
};

// CreateProcessW of the program by absolute path, hidden (CREATE_NO_WINDOW),
// its arguments quoted by the rules of CommandLineToArgvW; standard input
// and output on NUL, standard error into a temporary file that goes with
// the handle. Windows keeps no zombies: a dropped handle only closes.
class WindowsProcessRunner final : public ProcessRunner {
public:
    std::unique_ptr<ChildProcess> Start(const CommandLine& argv) override;
};

// One argument as CommandLineToArgvW reads it back: quoted when it is empty
// or holds a space, tab or quote; backslashes doubled before a quote.
std::wstring QuoteArgument(const std::wstring& argument);
// The whole command line of `argv`, UTF-16, each word quoted as above.
std::wstring WindowsCommandLine(const CommandLine& argv);

using SystemSocketLibrary = WinsockLibrary;
using SystemHostFacts = WindowsHostFacts;
using SystemProcessRunner = WindowsProcessRunner;

} // namespace nicfw
