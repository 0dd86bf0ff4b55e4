/*
 * Matches live traffic against a recorded script. Answer walks the datagram exchanges with the
 * cursor next_: it tries the expected next exchange, then a repeat of the last one matched, then a
 * forward search that skips unmatched exchanges and records how many it skipped. FTP steps use
 * their own cursor, nextFtp_, and are taken strictly in order, matched by trigger kind and, for
 * commands, by text.
 */
#include "Replay.h"

#include <algorithm>
#include <cctype>

namespace nicfw::cardsim {
namespace {

// Compares the destination address and the exact request bytes; the sender is not compared.
bool Same(const ReplayExchange& exchange, const in_addr& to, std::span<const std::uint8_t> request)
{
    return exchange.destination.s_addr == to.s_addr
        && std::equal(exchange.request.begin(), exchange.request.end(), request.begin(), request.end());
}

std::string Verb(const std::string& line)
{
    // The verb runs up to the first space, CR or LF and is uppercased.
    std::string verb = line.substr(0, line.find_first_of(" \r\n"));
    std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
    return verb;
}

// A PORT command names the host's listening port, new on every run.
bool SameCommand(const std::string& recorded, const std::string& line)
{
    if (recorded == line)
        return true;
    // Any two PORT commands match, whatever their arguments.
    return Verb(recorded) == "PORT" && Verb(line) == "PORT";
}

} // namespace

const ReplayExchange* Replay::Answer(const in_addr& to, std::span<const std::uint8_t> request)
{
    // Reset on every call, so it describes this lookup alone.
    skipped_ = 0;
    const std::vector<ReplayExchange>& exchanges = script_.exchanges;
    if (next_ < exchanges.size() && Same(exchanges[next_], to, request)) {
        last_ = &exchanges[next_++];
        return last_;
    }
    // A repeated request gets the same recorded answer without moving the cursor.
    if (last_ != nullptr && Same(*last_, to, request))
        return last_;
    for (std::size_t i = next_; i < exchanges.size(); ++i) {
        if (Same(exchanges[i], to, request)) {
            // Example: with next_ at 3 and a match at 5, skipped_ becomes 2 and next_ becomes 6.
            skipped_ = i - next_;
            next_ = i + 1;
            last_ = &exchanges[i];
            return last_;
        }
    }
    return nullptr;
}

std::optional<std::string> Replay::TakeFtp(FtpStep::Trigger trigger, const std::string& line)
{
    const std::vector<FtpStep>& steps = script_.ftp;
    // A mismatch leaves the cursor where it is, so the same step stays expected.
    if (nextFtp_ >= steps.size() || steps[nextFtp_].trigger != trigger)
        return std::nullopt;
    if (trigger == FtpStep::Trigger::Command && !SameCommand(steps[nextFtp_].command, line))
        return std::nullopt;
    return steps[nextFtp_++].reply;
}

std::optional<std::string> Replay::FtpGreeting()
{
    // A new connection starts the next recorded session, whatever was left of the last.
    const std::vector<FtpStep>& steps = script_.ftp;
    while (nextFtp_ < steps.size() && steps[nextFtp_].trigger != FtpStep::Trigger::Greeting)
        ++nextFtp_;
    // The cursor now sits on a greeting or at the end, where the result is nullopt.
    return TakeFtp(FtpStep::Trigger::Greeting, {});
}

std::optional<std::string> Replay::FtpReply(const std::string& line)
{
    return TakeFtp(FtpStep::Trigger::Command, line);
}

std::optional<std::string> Replay::FtpTransferEnd()
{
    return TakeFtp(FtpStep::Trigger::TransferEnd, {});
}

} // namespace nicfw::cardsim
