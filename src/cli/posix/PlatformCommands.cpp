/*
 * Adds the doctor and report commands to the POSIX command list.
 */
#include "cli/Commands.h"

namespace nicfw::cli {

void AddPlatformCommands(std::vector<std::unique_ptr<Command>>& commands)
{
    commands.push_back(MakeDoctorCommand());
    commands.push_back(MakeReportCommand());
}

} // namespace nicfw::cli
