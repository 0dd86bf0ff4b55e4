#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace nicfw::test {

// What `body` returns, run in a forked child as user and group `user` with
// the supplementary groups `groups` (the caller must be root): how a folder
// or file looks to a member of a group, or to somebody outside it.
std::string AsUser(uid_t user, const std::vector<gid_t>& groups, const std::function<std::string()>& body);

} // namespace nicfw::test
