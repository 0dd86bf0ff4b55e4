#pragma once

#include "platform/ProcessRunner.h"
#include "platform/Services.h"

#include <string>

namespace nicfw {

// What the user is told when the right is missing (the build's platform
// says how to get it).
extern const char kNoHostChangeRightText[];

// Whether this process may change routes and neighbour entries itself:
// CAP_NET_ADMIN in its effective set (root has it).
bool HoldsNetAdmin();

// The helper that makes the changes for an unprivileged user: beside this
// program, then in the install's folder of helper programs. "" when
// neither is there.
std::string FindNetadmin();

// How this process may change routes and neighbour entries: through the
// helper at `helper`, which root runs too. When it may not, `granted` is
// false and `problem` says why in one line.
struct HostChangeRight {
    bool granted = false;
    std::string helper;
    std::string problem;
};

// Asks the helper whether this user may run it ("check"), unless the
// process holds the right itself; `holdsNetAdmin` and `helper` as
// HoldsNetAdmin() and FindNetadmin() found them.
HostChangeRight WeighHostChangeRight(Services& services, ProcessRunner& processes, bool holdsNetAdmin,
                                     const std::string& helper);
// The same for this process and the helper that it finds.
HostChangeRight FindHostChangeRight(Services& services, ProcessRunner& processes);

} // namespace nicfw
