/*
 * Checks the single optional start argument and makes the folder it names the current directory.
 * When the argument cannot be used, it returns a refusal text instead of falling back.
 */
#include "ui/StartFolder.h"

#include <filesystem>
#include <system_error>

namespace nicfw {
namespace {

constexpr char kDescriptionFileName[] = "nicfw.inf";

std::string CannotOpen(const std::string& argument)
{
    return "Cannot open \"" + argument + "\" as the firmware folder. Exit this utility.";
}

} // namespace

std::string EnterStartFolder(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return {};
    if (arguments.size() > 1)
        return "Give one firmware folder or its \"nicfw.inf\" file. Exit this utility.";

    const std::string& argument = arguments.front();
    if (argument.empty())
        return CannotOpen(argument);
    const std::filesystem::path path(argument);
    std::error_code error;
    std::filesystem::path folder;
    if (std::filesystem::is_directory(path, error)) {
        folder = path;
    } else if (path.filename() == kDescriptionFileName && std::filesystem::is_regular_file(path, error)) {
        folder = path.parent_path();
        // A bare "nicfw.inf" has an empty parent: it is the current directory's own file, so the
        // directory is left as it is.
        if (folder.empty())
            return {};
    } else {
        return CannotOpen(argument);
    }
    // The error_code form turns a failure into the refusal instead of an exception.
    std::filesystem::current_path(folder, error);
    if (error)
        return CannotOpen(argument);
    return {};
}

} // namespace nicfw
