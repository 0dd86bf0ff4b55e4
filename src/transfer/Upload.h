#pragma once

#include "platform/DialogHost.h"
#include "platform/Services.h"
#include "platform/Sockets.h"
#include "transfer/DataPorts.h"

#include <cstdint>
#include <span>
#include <vector>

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

// The whole image, read before the card is touched, so that what the card
// stores never depends on a read after STOR.
using FirmwareImage = std::vector<std::uint8_t>;

// Reads `firmwareFile`, a bare name in the current directory, into `image`:
// no symbolic link, a regular file, at least one byte. 1 when read; 0 after
// the message box "Cannot find \"%s\" file." (caption "Error") otherwise.
int ReadFirmwareImage(DialogHost& host, const char* firmwareFile, FirmwareImage& image);

// Stores `image` on the card at `selectedAddress` as "tmp.bin" through an
// active-mode FTP session, after the user confirmed with dialog 132; dialog
// 133 is up during the commands and the transfer. 1 once the data connection
// has carried the whole image and closed (a failed QUIT exchange after that
// is only logged: the card has the image and may be restarting); 0 on any
// earlier failure and when the user did not confirm. Server replies are read
// but never interpreted. The card connects back to a port of `dataPorts`.
int UploadFirmware(Services& services, DialogHost& host, const char* selectedAddress,
                   std::span<const std::uint8_t> image, const FtpLimits& limits = {},
                   DataPortRange dataPorts = kDefaultDataPorts);

// Sends `image` on the connected data socket in chunks of at most 300 bytes,
// each after a 10 ms pause, as reading it from a file would: a last full
// chunk is followed by an empty send. 1 when all of it was sent, 0 when a
// send fails.
int WriteDataChannel(Services& services, DialogHost& host, int dataSocket, std::span<const std::uint8_t> image);

// Creates a socket listening on the control connection's local address and
// the first free port of `dataPorts`, then announces it with
// RequestDataConnection. Invalid on failure, all ports taken included. The
// PORT exchange goes to `trace` when there is one.
UniqueSocket CreateListenSocket(int controlSocket, const FtpLimits& limits = {},
                            DataPortRange dataPorts = kDefaultDataPorts, TraceSink* trace = nullptr);

// Sends the PORT command for `listenSocket`: the address of the control
// connection's local end and the listening port. Gives the listening socket
// back, or an invalid one when a name cannot be read or the send fails.
UniqueSocket RequestDataConnection(int controlSocket, UniqueSocket listenSocket, TraceSink* trace = nullptr);

// Accepts the card's data connection and closes the listening socket. Only a
// connection from the control connection's peer is taken; others are closed
// and the wait goes on, all within the accept's limit. Invalid on failure.
UniqueSocket AcceptDataConnection(UniqueSocket listenSocket, int controlSocket, const FtpLimits& limits = {});

} // namespace nicfw
