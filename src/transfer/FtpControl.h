#pragma once

#include "platform/TraceSink.h"

#include <cstddef>
#include <cstdint>

namespace nicfw::ftp {

// The client's side of the session, fixed byte for byte. No PASS, PASV or
// any other command is ever sent; the replies are read, never interpreted.
inline constexpr std::uint16_t kServerPort = 21;
inline constexpr char kUserCommand[] = "USER (none)\r\n";
inline constexpr char kTypeCommand[] = "TYPE I\r\n";
inline constexpr char kStoreCommand[] = "STOR tmp.bin\r\n";
inline constexpr char kQuitCommand[] = "QUIT\r\n";
// Address bytes most significant first, then the port's high and low byte.
#define NICFW_FTP_PORT_FORMAT "PORT %d,%d,%d,%d,%d,%d\r\n"

inline constexpr int kListenBacklog = 3;
inline constexpr std::size_t kReplySize = 100;
inline constexpr std::size_t kChunkSize = 300;
inline constexpr int kStepPauseMs = 100;
inline constexpr int kChunkPauseMs = 10;

inline constexpr char kLogCategory[] = "ftp";

// Bounds every later blocking receive, send and accept on `fd` to `ms`.
bool SetWaitLimit(int fd, int ms);

// One send of `length` bytes. Fails on an error, and on a send cut short
// because its wait expired. `what` names the call in the failure log. What
// was sent goes to `trace` when there is one, as do the receives below.
bool SendOnce(int fd, const void* data, std::size_t length, const char* what, TraceSink* trace = nullptr);

// Sends one command line (without a terminating zero).
bool SendCommand(int fd, const char* command, TraceSink* trace = nullptr);

// One receive of at most kReplySize bytes, discarded. Only an error (an
// expired wait included) fails; 0 bytes, a closed connection, does not.
bool ReceiveReply(int fd, const char* what, TraceSink* trace = nullptr);

} // namespace nicfw::ftp
