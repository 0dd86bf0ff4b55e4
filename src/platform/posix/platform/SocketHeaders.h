#pragma once

// BSD sockets: what platform/Sockets.h and its users name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <netdb.h>
#include <unistd.h>
