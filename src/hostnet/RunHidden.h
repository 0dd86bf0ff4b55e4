#pragma once

#include "platform/ProcessRunner.h"
#include "platform/Services.h"

#include <string>

namespace nicfw {

// Waits for a started child: one-second pumping waits, each followed by a
// test for its end that does not wait. The exit code, or -1 when its end
// cannot be told. `errorOutput`, when given, receives its standard error.
int WaitForChild(Services& services, ChildProcess& child, std::string* errorOutput = nullptr);

// Starts `argv` and waits for it as above. The exit code, or -1 when the
// program cannot be started (logged) or its end cannot be told.
int RunHidden(Services& services, ProcessRunner& processes, const CommandLine& argv,
              std::string* errorOutput = nullptr);

} // namespace nicfw
