/*
 * Turns the host's right to change routes, and whether a helper session could open and end, into
 * one finding for the route changes check.
 */
#include "doctor/Checks.h"

namespace nicfw {

Finding CheckChangeRight(const HostChangeRight& right, const std::optional<std::string>& sessionProblem)
{
    constexpr char kCheck[] = "route changes";
    if (!right.granted)
        return {kCheck, Verdict::Fail, right.problem,
                "install the package (its nicfw-netadmin) and add the user to the group nicfw "
                "(`adduser USER nicfw`, then log in again), or run as root"};
    // This is checked only once the right is granted, so a failed session turns a would-be pass
    // into a fail.
    if (sessionProblem)
        return {kCheck, Verdict::Fail, "a session of " + right.helper + " failed: " + *sessionProblem,
                "wait for the other nicfw run to end; without one, the helper's message says what is wrong"};
    return {kCheck, Verdict::Pass, "through " + right.helper + ", whose session opens and ends", {}};
}

} // namespace nicfw
