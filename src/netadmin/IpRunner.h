#pragma once

#include "platform/ProcessRunner.h"

#include <string>

namespace nicfw::netadmin {

// Runs ip by its absolute path, after every check and journal line: no
// shell, the fixed environment, an empty signal mask with the default
// actions, standard input and output on /dev/null, standard error kept for
// the first line of a failure, no other descriptor.
class IpRunner {
public:
    explicit IpRunner(std::string path) : path_(std::move(path)) {}

    // The words after "ip". "" when ip exited 0, else what went wrong:
    // "ip route replace ...: exit 2: RTNETLINK answers: File exists".
    std::string Run(const CommandLine& words) const;

private:
    std::string path_;
};

} // namespace nicfw::netadmin
