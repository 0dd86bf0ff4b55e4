#pragma once

#include "platform/HostFacts.h"
#include "platform/ProcessRunner.h"
#include "platform/SocketLibrary.h"

namespace nicfw {

// The implementations of the platform seams that a POSIX build runs with.
// The Windows build's file of this name gives its own under the same names.
using SystemSocketLibrary = PosixSocketLibrary;
using SystemHostFacts = LinuxHostFacts;
using SystemProcessRunner = PosixProcessRunner;

} // namespace nicfw
