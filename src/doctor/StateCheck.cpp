/*
 * Turns a state folder problem, if any, into a failing finding with its remedy, or into a pass
 * that names the folder.
 */
#include "doctor/Checks.h"

namespace nicfw {

Finding CheckStateFolder(const std::string& folder, const std::optional<std::string>& problem)
{
    constexpr char kCheck[] = "state folder";
    if (problem)
        return {kCheck, Verdict::Fail, *problem,
                "make the folder this user's own and closed to others (chmod 700), or name another one with "
                "NICFW_STATE_DIR"};
    return {kCheck, Verdict::Pass, folder + " takes the backups", {}};
}

} // namespace nicfw
