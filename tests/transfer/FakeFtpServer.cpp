#include "FakeFtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace nicfw::test {
namespace {

// No session of a test lasts this long; a stuck client must not hang the suite.
void LimitWaits(int fd)
{
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SendText(int fd, const std::string& text)
{
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

// Whether thread `tid` of this process sits in a receive call now: the
// kernel names the system call a blocked thread is in.
bool BlockedInReceive(pid_t tid)
{
    std::ifstream syscallFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscallFile >> number) && number == SYS_recvfrom;
}

} // namespace

FakeFtpServer::FakeFtpServer(FakeFtpBehaviour behaviour) : behaviour_(std::move(behaviour)), clientThread_(gettid())
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(21);
    if (!fd || bind(fd.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd.Get(), 4) != 0)
        return;
    LimitWaits(fd.Get());
    listening_ = std::move(fd);
    thread_ = std::thread([this] { Serve(); });
}

FakeFtpServer::~FakeFtpServer()
{
    Finish();
}

void FakeFtpServer::Finish()
{
    if (thread_.joinable())
        thread_.join();
    listening_.Reset();
}

void FakeFtpServer::SendReply(int control, const std::string& text)
{
    if (behaviour_.replyOnlyToAWaitingClient) {
        // Either the client's next bytes arrive (it did not wait) or it
        // blocks in its receive (it did); bounded so a stuck client cannot
        // hang the suite.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            char next;
            if (recv(control, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
                ++commandsBeforeReply;
                break;
            }
            if (BlockedInReceive(clientThread_) || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::yield();
        }
    }
    SendText(control, text);
}

void FakeFtpServer::Reply(int control, const std::string& verb, const char* usual)
{
    const auto replaced = behaviour_.replies.find(verb);
    SendReply(control, replaced != behaviour_.replies.end() ? replaced->second : usual);
}

bool FakeFtpServer::Store(int control)
{
    if (behaviour_.resetOnStore)
        return false;
    UniqueFd data;
    UniqueFd intruder;
    if (!behaviour_.intruderAddress.empty() && portPort >= 0) {
        intruder.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, behaviour_.intruderAddress.c_str(), &from.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(portPort));
        inet_pton(AF_INET, portAddress.c_str(), &target.sin_addr);
        LimitWaits(intruder.Get());
        intruderConnected = bind(intruder.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
            && connect(intruder.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    if (behaviour_.connectBack && portPort >= 0) {
        data.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(portPort));
        inet_pton(AF_INET, portAddress.c_str(), &target.sin_addr);
        LimitWaits(data.Get());
        dataConnected = connect(data.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    Reply(control, "STOR", "150 Opening BINARY mode data connection for tmp.bin\r\n");
    std::uint8_t buffer[4096];
    // The intruder reads until the client closes its connection or stops
    // sending; either way the card's connection is read afterwards.
    if (intruderConnected) {
        for (;;) {
            const ssize_t got = recv(intruder.Get(), buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            intruderReceived += static_cast<std::size_t>(got);
        }
    }
    if (!dataConnected)
        return true;
    for (;;) {
        const ssize_t got = recv(data.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            dataEnded = got == 0;
            break;
        }
        stored.insert(stored.end(), buffer, buffer + got);
    }
    if (behaviour_.resetAfterData)
        return false;
    SendText(control, "226 Transfer complete\r\n");
    return true;
}

namespace {

// Closing with a zero linger sends RST instead of FIN.
void Reset(UniqueFd& fd)
{
    const linger abort{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd.Reset();
}

} // namespace

void FakeFtpServer::Serve()
{
    sockaddr_in client{};
    socklen_t length = sizeof client;
    UniqueFd control(accept4(listening_.Get(), reinterpret_cast<sockaddr*>(&client), &length, SOCK_CLOEXEC));
    if (!control)
        return;
    clientAddress = AddressText(client);
    LimitWaits(control.Get());

    if (!behaviour_.silent)
        SendReply(control.Get(), behaviour_.greeting);
    if (behaviour_.closeAfterGreeting)
        return;

    std::string pending;
    char buffer[512];
    for (;;) {
        const ssize_t got = recv(control.Get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            controlEnded = got == 0;
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            commands.push_back(line);
            if (behaviour_.silent)
                continue;
            const std::string verb = line.substr(0, line.find_first_of(" \r\n"));
            if (verb == "USER") {
                Reply(control.Get(), verb, "331 Password required for (none)\r\n");
            } else if (verb == "TYPE") {
                Reply(control.Get(), verb, "200 Type set to I\r\n");
            } else if (verb == "PORT") {
                int h1, h2, h3, h4, p1, p2;
                if (std::sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                    portAddress = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "."
                        + std::to_string(h4);
                    portPort = p1 * 256 + p2;
                }
                Reply(control.Get(), verb, "200 PORT command successful\r\n");
            } else if (verb == "STOR") {
                if (!Store(control.Get())) {
                    Reset(control);
                    return;
                }
            } else if (verb == "QUIT") {
                Reply(control.Get(), verb, "221 Goodbye\r\n");
            } else {
                SendText(control.Get(), "502 Command not implemented\r\n");
            }
        }
    }
}

} // namespace nicfw::test
