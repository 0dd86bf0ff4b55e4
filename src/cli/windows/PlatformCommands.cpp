#include "cli/Commands.h"

namespace nicfw::cli {

void AddPlatformCommands(std::vector<std::unique_ptr<Command>>&) {}

} // namespace nicfw::cli
