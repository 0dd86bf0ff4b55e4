#pragma once

namespace nicfw::netadmin {

// "nicfw-netadmin check": 0 when the helper holds its rights, else 1 with
// one line on standard error.
int RunCheck();

// "nicfw-netadmin recover": undoes the journals of dead sessions of this
// network namespace, one line on standard output each. 0 when everything
// that could be undone was, or a live session holds the host lock (it
// recovers them itself); 1 otherwise.
int RunRecover();

} // namespace nicfw::netadmin
