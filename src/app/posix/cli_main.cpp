/*
 * Runs the command-line tool on the standard streams; it counts as interactive only when stdin and
 * stdout are both terminals.
 */
#include "cli/CliApp.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    nicfw::cli::CliStreams streams{std::cout, std::cerr, std::cin, isatty(STDIN_FILENO) && isatty(STDOUT_FILENO),
                                   isatty(STDERR_FILENO) != 0};
    return nicfw::cli::RunCli(argc, argv, streams);
}
