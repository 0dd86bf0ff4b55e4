// nicfw-netadmin: the one privileged program of nicfw. A session makes the
// route and neighbour changes of one run, each request checked against a
// policy and written to a journal before it is made, and undoes them all
// when the run ends, however it ends; see nicfw-netadmin(8).
//
// Installed with the file capabilities cap_chown,cap_dac_override,
// cap_net_admin+p and executable only by the group nicfw. Run by root it
// needs none of them.
#include "netadmin/Arguments.h"
#include "netadmin/Commands.h"
#include "netadmin/Output.h"
#include "netadmin/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A caller may start it with 0, 1 or 2 closed; a file it opens must never
// take their place and receive answers or diagnostics.
void KeepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
}

} // namespace

int main(int argc, char** argv)
{
    using nicfw::netadmin::Arguments;
    // Nothing of the caller's environment, folder or mask reaches ip or
    // this program's own calls.
    clearenv();
    umask(077);
    KeepStandardDescriptors();
    if (chdir("/") != 0)
        return 1;
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const Arguments arguments = nicfw::netadmin::ParseArguments(words);
    switch (arguments.verb) {
    case Arguments::Verb::Usage:
        nicfw::netadmin::Diagnose(arguments.problem);
        return 2;
    case Arguments::Verb::Check:
        return nicfw::netadmin::RunCheck();
    case Arguments::Verb::Recover:
        return nicfw::netadmin::RunRecover();
    case Arguments::Verb::Session:
        break;
    }
    return nicfw::netadmin::RunSession(arguments);
}
