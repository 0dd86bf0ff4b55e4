#pragma once

#include "netadmin/Arguments.h"

namespace nicfw::netadmin {

// "nicfw-netadmin session": answers requests from standard input, one line
// each on standard output, and undoes every change it made when it is
// ended (end, end of input, SIGTERM). Its exit status: 0 when everything
// was undone (143 after SIGTERM), 1 when something could not be (its
// journal stays for a later recovery).
int RunSession(const Arguments& arguments);

} // namespace nicfw::netadmin
