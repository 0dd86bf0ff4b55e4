#pragma once

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace nicfw::test {

// How the fake card's FTP server behaves.
struct FakeFtpBehaviour {
    std::string greeting = "220 fake card ready\r\n";
    // Replies by command verb, replacing the usual ones.
    std::map<std::string, std::string> replies;
    bool closeAfterGreeting = false;
    // Accepts the control connection and never sends a byte.
    bool silent = false;
    // On STOR, connects to the address of the PORT command.
    bool connectBack = true;
    // Resets the control connection on STOR, before any data (a card that
    // fails before it has the image), or once the data connection has
    // ended (a card that restarts as soon as it has the image).
    bool resetOnStore = false;
    bool resetAfterData = false;
    // Each reply (and the greeting) goes out only once the client sits in a
    // receive, so that a client that does not wait for it sends its next
    // command first (counted in commandsBeforeReply).
    bool replyOnlyToAWaitingClient = false;
    // On STOR, before the card connects back, another host at this address
    // connects to the PORT address first and reads whatever it is sent.
    std::string intruderAddress;
};

// An FTP server for one session, on port 21 of the current (private)
// network namespace, run on its own thread. It records the command lines
// exactly as they arrived and the bytes stored; it never checks the
// client's logic, the test does.
class FakeFtpServer {
public:
    explicit FakeFtpServer(FakeFtpBehaviour behaviour = {});
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;
    ~FakeFtpServer();

    bool Ok() const { return listening_.Valid(); }
    // Waits until the session has ended (the client closed the control
    // connection) and closes every socket of the server. The fields below
    // are read after it.
    void Finish();

    std::vector<std::string> commands;   // each with its CR LF
    std::string clientAddress;            // the client's end of the control connection
    std::string portAddress;              // from the PORT command
    int portPort = -1;
    bool dataConnected = false;
    bool dataEnded = false;               // the client closed the data connection
    std::vector<std::uint8_t> stored;
    bool controlEnded = false;            // the client closed the control connection
    bool intruderConnected = false;
    std::size_t intruderReceived = 0;     // bytes the intruder was sent
    int commandsBeforeReply = 0;          // lines that arrived before the reply they should wait for

private:
    void Serve();
    void Reply(int control, const std::string& verb, const char* usual);
    void SendReply(int control, const std::string& text);
    // False when the control connection is to be reset now.
    bool Store(int control);

    FakeFtpBehaviour behaviour_;
    // The thread that made the server runs the client.
    pid_t clientThread_;
    UniqueFd listening_;
    std::thread thread_;
};

} // namespace nicfw::test
