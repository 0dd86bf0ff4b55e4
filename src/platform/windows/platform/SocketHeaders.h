#pragma once

// Winsock 2: what platform/Sockets.h and its users name.
#include <winsock2.h>
#include <ws2tcpip.h>

using socklen_t = int;
