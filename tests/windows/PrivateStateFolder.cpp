// The Windows twin of tests/PrivateStateFolder.cpp: unless the run names
// one, backups and history go to a folder of the test program's own,
// removed at its end, never into %LOCALAPPDATA%\nicfw.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateStateFolder {
public:
    PrivateStateFolder()
    {
        if (std::getenv("NICFW_STATE_DIR") != nullptr)
            return;
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            return;
        folder_ = base / ("nicfw-test-state-" + std::to_string(GetCurrentProcessId()));
        if (!std::filesystem::create_directory(folder_, error) || error) {
            folder_.clear();
            return;
        }
        _putenv_s("NICFW_STATE_DIR", folder_.string().c_str());
    }
    ~PrivateStateFolder()
    {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

const PrivateStateFolder privateStateFolder;

} // namespace
