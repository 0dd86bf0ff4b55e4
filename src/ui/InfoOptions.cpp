/*
 * Answers --help and --version from the raw arguments by printing fixed text and returning exit
 * code 0, and returns nothing for any other command line.
 */
#include "ui/InfoOptions.h"

#include "platform/Version.h"

#include <string_view>

namespace nicfw {
namespace {

constexpr char kHelpText[] =
    "Usage: nicfw [FOLDER | FOLDER/nicfw.inf]\n"
    "Replaces the firmware of printer LAN cards, in a window. Reads nicfw.inf and the image it names\n"
    "from FOLDER, or from the current directory without one.\n"
    "\n"
    "Options:\n"
    "  -h,--help    Print this help and exit\n"
    "  --version    Print the version and exit\n"
    "The standard options of Qt applications (-platform NAME, -style NAME, ...) come before FOLDER.\n"
    "The same tool for scripts and the command line: nicfw-cli (see nicfw-cli(1)).\n";

} // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out)
{
    // Starts after argv[0] and acts on the first info option found anywhere in the line; matching
    // is exact, so ./--help is taken as a folder.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            out << kHelpText << std::flush;
            return 0;
        }
        if (argument == "--version") {
            out << "nicfw " << kToolVersion << std::endl;
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace nicfw
