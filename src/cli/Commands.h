#pragma once

#include "cli/Command.h"

#include <memory>
#include <vector>

namespace nicfw::cli {

// The subcommands, one file each.
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeDescribeCommand();
std::unique_ptr<Command> MakeShowCommand();
std::unique_ptr<Command> MakeDownloadCommand();
std::unique_ptr<Command> MakeCheckCommand();
std::unique_ptr<Command> MakeHistoryCommand();
std::unique_ptr<Command> MakeBackupCommand();
std::unique_ptr<Command> MakeBackupsCommand();
std::unique_ptr<Command> MakeRestoreCommand();
std::unique_ptr<Command> MakeRecoverCommand();
std::unique_ptr<Command> MakeDoctorCommand();
std::unique_ptr<Command> MakeReportCommand();

// The commands that one build has and the other has not: doctor and report
// judge and read a Linux host, so the Windows build goes without them.
void AddPlatformCommands(std::vector<std::unique_ptr<Command>>& commands);

} // namespace nicfw::cli
