#include "cli/CliApp.h"
#include "platform/WinText.h"

#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// The console itself, not a file, a pipe or NUL (which _isatty also
// counts as a terminal).
bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

// wmain: the arguments as typed (an adapter's name may hold any letter),
// made UTF-8, which is what the core speaks.
int wmain(int argc, wchar_t** argv)
{
    // Card and adapter names are written as UTF-8; the console shows them so.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(nicfw::Utf8FromWide(argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    // The wait line is redrawn with a carriage return, which every Windows
    // console honours; anywhere else it is a plain line per wait.
    nicfw::cli::CliStreams streams{std::cout, std::cerr, std::cin,
                                   IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_OUTPUT_HANDLE),
                                   IsConsole(STD_ERROR_HANDLE)};
    return nicfw::cli::RunCli(argc, pointers.data(), streams);
}
