/*
 * Opens a folder by walking its path one name at a time from an already open descriptor, making
 * each missing folder on the way, so that no symbolic link below the starting point is followed.
 * The walk starts at the home folder when the path lies inside it, else at "/" or the working
 * folder. Each step opens the next name with O_NOFOLLOW relative to the last descriptor, and only
 * the final folder is reopened for reading. Refusals come back as a WalkedFolder with an empty
 * descriptor and a reason written for a person.
 */
#include "state/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace nicfw {
namespace {

// O_PATH: a folder we may only search (a home of 0711) is passed through all
// the same; only the last one is opened for reading.
constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

WalkedFolder Refused(std::string reason)
{
    WalkedFolder walked;
    walked.reason = std::move(reason);
    return walked;
}

// Splits a path into its names, dropping empty ones and ".": "/home/a//b/./c" gives home, a, b, c,
// and an empty path gives none. ".." is kept so the caller can refuse it.
std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

// Builds the path shown in messages: Joined("/", "home") is "/home", Joined("/home", "a") is
// "/home/a", and an empty start (a relative walk) gives the name alone.
std::string Joined(const std::string& shown, const std::string& name)
{
    if (shown.empty())
        return name;
    return shown.back() == '/' ? shown + name : shown + "/" + name;
}

std::string WhyNotOpened(int parent, const std::string& name, const std::string& shown, int error)
{
    struct stat status {};
    // Both errors are what O_NOFOLLOW with O_DIRECTORY may give for a link, so the name is looked
    // at without following it to tell a link from a plain file.
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(status.st_mode))
        return Quoted(shown) + " is a symbolic link, and links are not followed here: name the real folder instead";
    if (error == ENOTDIR)
        return Quoted(shown) + " is not a folder";
    return "cannot open " + Quoted(shown) + ": " + std::strerror(error);
}

} // namespace

WalkedFolder WalkToFolder(const std::filesystem::path& folder, const std::filesystem::path& home,
                          const AfterMake& afterMake)
{
    const std::string& path = folder.native();
    const std::vector<std::string> names = Names(path);
    // A ".." anywhere refuses the path before anything is opened or made.
    if (std::find(names.begin(), names.end(), "..") != names.end())
        return Refused(Quoted(path) + " has \"..\" in it: name the folder without it");

    const bool absolute = !path.empty() && path.front() == '/';
    std::size_t first = 0;
    std::string shown = absolute ? "/" : "";
    UniqueFd current;
    const std::vector<std::string> homeNames = Names(home.native());
    // Compared name by name, so home "/home/an" is no prefix of "/home/ann/x". Only the home
    // folder itself is opened following links; for home "/home/u" and folder
    // "/home/u/.local/state/nicfw" the walk then starts at ".local" with shown "/home/u".
    if (absolute && !home.empty() && home.native().front() == '/' && homeNames.size() <= names.size()
        && std::equal(homeNames.begin(), homeNames.end(), names.begin())) {
        current.Reset(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current)
            return Refused("cannot open the home folder " + Quoted(home.native()) + ": " + std::strerror(errno));
        first = homeNames.size();
        for (const std::string& name : homeNames)
            shown = Joined(shown, name);
    } else {
        // Outside home the walk starts at "/" or the working folder, and every name after that is
        // opened with O_NOFOLLOW.
        current.Reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current)
            return Refused("cannot open " + Quoted(absolute ? "/" : ".") + ": " + std::strerror(errno));
    }

    bool created = false;
    for (std::size_t i = first; i < names.size(); ++i) {
        const std::string& name = names[i];
        shown = Joined(shown, name);
        // Reset at each step, so after the loop it tells only whether the last folder was made by
        // this call.
        created = false;
        UniqueFd next(::openat(current.Get(), name.c_str(), kStep));
        if (!next && errno == ENOENT) {
            if (::mkdirat(current.Get(), name.c_str(), 0700) == 0)
                created = true;
            else if (errno != EEXIST) // EEXIST: made by someone else meanwhile; opened as found
                return Refused("cannot create " + Quoted(shown) + ": " + std::strerror(errno));
            // The callback gets the parent's descriptor and the new name, before the new folder is
            // opened.
            if (created && afterMake)
                afterMake(current.Get(), name);
            next.Reset(::openat(current.Get(), name.c_str(), kStep));
        }
        if (!next)
            return Refused(WhyNotOpened(current.Get(), name, shown, errno));
        if (created) {
            // A folder just made by this process has its effective user as owner; any other owner
            // means the name was swapped between mkdirat and openat.
            struct stat status {};
            if (::fstat(next.Get(), &status) != 0 || status.st_uid != ::geteuid())
                return Refused(Quoted(shown) + " was replaced while it was being made");
        }
        current = std::move(next);
    }

    WalkedFolder walked;
    // The O_PATH descriptor cannot list or read, so the final folder is reopened through "." for
    // reading; a folder that may only be searched fails here, not on the way.
    walked.fd.Reset(::openat(current.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!walked.fd)
        return Refused("cannot open " + Quoted(shown.empty() ? path : shown) + ": " + std::strerror(errno));
    walked.created = created;
    return walked;
}

} // namespace nicfw
