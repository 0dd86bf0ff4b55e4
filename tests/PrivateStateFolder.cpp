// Linked into every test program: unless the run names one, its backups and
// history go to a folder of its own, removed at its end, never into the
// user's or (as root) the machine's state folder. Programs that the tests
// start inherit it.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class PrivateStateFolder {
public:
    PrivateStateFolder()
    {
        if (std::getenv("NICFW_STATE_DIR") != nullptr)
            return;
        char pattern[] = "/tmp/nicfw-test-state.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        folder_ = pattern;
        ::setenv("NICFW_STATE_DIR", pattern, 1);
    }
    ~PrivateStateFolder()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
};

const PrivateStateFolder folder;

} // namespace
