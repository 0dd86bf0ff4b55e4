#pragma once

#include "doctor/DoctorHost.h"
#include "doctor/Finding.h"

#include <functional>
#include <string>
#include <vector>

namespace nicfw {

// Runs every check of `doctor` in order: interface, route changes, state
// folder, nicfw.inf, image, discovery, firewall. `interfaceName` as
// --interface gives it ("": the routes decide). Each finding goes to
// `onFinding` as soon as it is known, and all of them are returned.
std::vector<Finding> RunDoctor(DoctorHost& host, const std::string& interfaceName,
                               const std::function<void(const Finding&)>& onFinding = {});

} // namespace nicfw
