// nicfw-cardsim: one simulated LAN card, run inside its own network namespace.
#include "CardSim.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    // Every malformed command line ends here, and exit status 2 is shared with a config that fails
    // to load.
    std::fprintf(stderr,
                 "usage: nicfw-cardsim --config CARD.conf [--log EVENTS.jsonl] [--iface eth0] [--ready-file PATH]\n"
                 "                     [--replay TRACE.pcapng]\n"
                 "Run it inside the card's own network namespace: it sets that namespace's addresses.\n"
                 "SIGUSR1 power-cycles the card, SIGTERM ends it.\n"
                 "--replay (or replay=TRACE in the config): answer as the card with the config's MAC did in a\n"
                 "trace of nicfw --trace: its reply bytes to the same requests, in the same order and after\n"
                 "the same delays (5 s at most), its FTP server's replies, from the settings of its first\n"
                 "reply; a settings write's restart is as long as the trace shows, an image's as the config\n"
                 "says. A request the trace does not hold is logged as replay_divergence and answered as\n"
                 "without --replay. The trace's secret item is masked, and so are the replayed replies.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath;
    nicfw::cardsim::CardOptions options;
    for (int i = 1; i < argc; ++i) {
        // Options and values alternate strictly, so a value is never taken as an option even when
        // it starts with dashes.
        const std::string arg = argv[i];
        // Every option takes a value, so an option that ends the line without one is refused, not
        // ignored.
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        // An option given twice keeps its last value.
        if (arg == "--config")
            configPath = value;
        else if (arg == "--log")
            options.logPath = value;
        else if (arg == "--iface")
            options.interface = value;
        else if (arg == "--ready-file")
            options.readyFile = value;
        else if (arg == "--replay")
            options.replayPath = value;
        else
            return Usage();
    }
    // --config is the only required option.
    if (configPath.empty())
        return Usage();

    std::string error;
    auto config = nicfw::cardsim::LoadCardConfig(configPath, error);
    if (!config) {
        std::fprintf(stderr, "nicfw-cardsim: %s: %s\n", configPath.c_str(), error.c_str());
        return 2;
    }
    // A --replay on the command line wins over replay= in the config, whose path is used only when
    // none was given.
    if (options.replayPath.empty())
        options.replayPath = config->replayPath;
    // The result of Run becomes the process's exit status.
    nicfw::cardsim::CardSim card(std::move(*config), std::move(options));
    return card.Run();
}
