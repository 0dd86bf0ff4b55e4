#pragma once

#include <string>

namespace nicfw {

// Whether this process may change routes and neighbour entries itself:
// CAP_NET_ADMIN in its effective set (root has it).
bool HoldsNetAdmin();

// The helper that makes the changes for an unprivileged user: beside this
// program, then in the install's folder of helper programs. "" when
// neither is there.
std::string FindNetadmin();

} // namespace nicfw
