/*
 * Turns the program's words into an Arguments: "check" or "recover" alone, or "session" followed
 * by option and value pairs. Every refusal is a Usage result whose problem is the reason followed
 * by the usage line.
 */
#include "netadmin/Arguments.h"

namespace nicfw::netadmin {
namespace {

Arguments Usage(std::string problem)
{
    Arguments arguments;
    arguments.problem = std::move(problem) + "; usage: nicfw-netadmin check | recover | session --interface IF "
                                              "[--source ADDR]";
    return arguments;
}

} // namespace

Arguments ParseArguments(const std::vector<std::string>& words)
{
    if (words.empty())
        return Usage("no command");
    const std::string& verb = words.front();
    if (verb == "check" || verb == "recover") {
        if (words.size() != 1)
            return Usage(verb + " takes nothing more");
        Arguments arguments;
        arguments.verb = verb == "check" ? Arguments::Verb::Check : Arguments::Verb::Recover;
        return arguments;
    }
    if (verb != "session")
        return Usage("unknown command");
    Arguments arguments;
    bool haveInterface = false;
    bool haveSource = false;
    // Steps two words at a time, reading each option with its value.
    for (std::size_t i = 1; i < words.size(); i += 2) {
        const std::string& option = words[i];
        // An odd number of words after "session" leaves the last option without a value.
        if (i + 1 >= words.size())
            return Usage("an option of session without its value");
        // A second --interface or --source fails its test and falls to the refusal below.
        if (option == "--interface" && !haveInterface) {
            arguments.interfaceName = words[i + 1];
            haveInterface = true;
        } else if (option == "--source" && !haveSource) {
            arguments.source = words[i + 1];
            haveSource = true;
        } else {
            // The caller's words are not echoed: one line, whatever they hold.
            return Usage("session takes --interface and --source once each, nothing else");
        }
    }
    // --source may be left out, but --interface may not.
    if (!haveInterface)
        return Usage("session needs --interface");
    arguments.verb = Arguments::Verb::Session;
    return arguments;
}

} // namespace nicfw::netadmin
