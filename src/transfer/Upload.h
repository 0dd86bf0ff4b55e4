#pragma once

#include "platform/DialogHost.h"
#include "platform/Services.h"
#include "platform/UniqueFd.h"

namespace nicfw {

// How long each blocking socket call of the FTP session may wait. A card that
// stops answering would otherwise block the UI thread for good; an expired
// wait counts as the failure of that call. Tests shorten them; both must be
// positive.
struct FtpLimits {
    int connectMs = 10'000;
    // Each receive, send and the accept.
    int exchangeMs = 30'000;
};

// Stores `firmwareFile` (a bare name in the current directory) on the card at
// `selectedAddress` as "tmp.bin" through an active-mode FTP session, after
// the user confirmed with dialog 132; dialog 133 is up during the commands
// and the transfer. 1 when the session ran to its end, 0 on any failure and
// when the user did not confirm. Server replies are read but never
// interpreted.
int UploadFirmware(Services& services, DialogHost& host, const char* selectedAddress, const char* firmwareFile,
                   const FtpLimits& limits = {});

// Sends the file on the connected data socket in chunks of at most 300 bytes,
// each after a 10 ms pause. 1 when the file was read to its end, also when a
// read error stopped the reading ("fread() returned error"); 0 when the file
// cannot be opened ("Cannot find ... file.") or a send fails.
int WriteDataChannel(Services& services, DialogHost& host, int dataSocket, const char* firmwareFile);

// Creates a socket listening on any address and a system-chosen port, then
// announces it with RequestDataConnection. Invalid on failure.
UniqueFd CreateListenSocket(int controlSocket, const FtpLimits& limits = {});

// Sends the PORT command for `listenSocket`: the address of the control
// connection's local end and the listening port. Gives the listening socket
// back, or an invalid one when a name cannot be read or the send fails.
UniqueFd RequestDataConnection(int controlSocket, UniqueFd listenSocket);

// Accepts the card's data connection and closes the listening socket.
// Invalid on failure.
UniqueFd AcceptDataConnection(UniqueFd listenSocket, const FtpLimits& limits = {});

} // namespace nicfw
