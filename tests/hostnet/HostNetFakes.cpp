/*
 * Fakes for the process runner and the card queries that log every start, end and query, in order,
 * to one shared Journal. Each started command gets a FakeChild that plays out its FakeCommand.
 * RecordingRunner counts in unfinished the children that are started but not yet ended. FakeChild
 * decrements that count once when it ends, and ScriptedQueries copies it at each address query.
 * Both queries advance the fake clock by 1000.
 */
#include "HostNetFakes.h"

#include <cstdio>
#include <cstring>

namespace nicfw::test {
namespace {

class FakeChild final : public ChildProcess {
public:
    FakeChild(RecordingRunner& runner, Journal& journal, std::string line, FakeCommand command)
        : runner_(runner), journal_(journal), line_(std::move(line)), command_(std::move(command))
    {
    }

    // Answers Running while runningPolls lasts, so runningPolls 3 gives three Running polls and
    // the fourth ends. Only the first Ended poll writes the journal entry and decrements
    // unfinished; later polls repeat Ended with the same exit code.
    ProcessStatus Poll() override
    {
        if (command_.runningPolls > 0) {
            --command_.runningPolls;
            return {ProcessStatus::Running};
        }
        if (!ended_) {
            ended_ = true;
            --runner_.unfinished;
            journal_.push_back("end " + line_ + " =" + std::to_string(command_.exitCode));
        }
        return {ProcessStatus::Ended, command_.exitCode};
    }
    std::string ErrorOutput() override { return command_.errorOutput; }

private:
    RecordingRunner& runner_;
    Journal& journal_;
    std::string line_;
    FakeCommand command_;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<ChildProcess> RecordingRunner::Start(const CommandLine& argv)
{
    // A behaviour with starts false makes this return null before anything is recorded, so that
    // command appears in neither started nor the journal, and unfinished does not change.
    FakeCommand command = behaviour(argv);
    if (!command.starts)
        return nullptr;
    started.push_back(argv);
    journal_.push_back("start " + JoinCommandLine(argv));
    ++unfinished;
    return std::make_unique<FakeChild>(*this, journal_, JoinCommandLine(argv), std::move(command));
}

std::vector<std::string> RecordingRunner::Lines() const
{
    std::vector<std::string> lines;
    for (const CommandLine& argv : started)
        lines.push_back(JoinCommandLine(argv));
    return lines;
}

int ScriptedQueries::QueryCardAtAddress(int mode, const char* macText)
{
    journal_.push_back("query 11.22.33.44 mode " + std::to_string(mode) + " " + macText);
    // This copy lets a test check whether every child had ended before the query was made.
    unfinishedAtQuery = runner_.unfinished;
    clock_.Advance(1000);
    return cardAtAddress;
}

int ScriptedQueries::QueryRestartedCard(const char* address, CardParameters& record)
{
    ++restartedQueries;
    restartedAddresses.push_back(address);
    clock_.Advance(1000);
    return restarted(record);
}

CardEntry MakeEntry(const char* ip, const char* mac)
{
    CardEntry entry{};
    std::snprintf(entry.ipText, sizeof entry.ipText, "%s", ip);
    std::snprintf(entry.macText, sizeof entry.macText, "%s", mac);
    std::snprintf(entry.name, sizeof entry.name, "PRINTER");
    std::snprintf(entry.firmwareVersion, sizeof entry.firmwareVersion, "1.00");
    return entry;
}

void FillReply(CardParameters& record, std::array<std::uint8_t, 4> ip, const std::uint8_t (&mac)[6])
{
    std::memcpy(record.ipAddress, ip.data(), 4);
    std::memcpy(record.macAddress, mac, 6);
}

} // namespace nicfw::test
