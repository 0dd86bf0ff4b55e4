#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace nicfw::test {

// Runs `body` in a forked child that has a mount namespace of its own with a
// tmpfs of `options` (e.g. "size=16k" or "ro") mounted on `where`; nothing of
// it is seen outside. Returns the text the body returned, or a text starting
// with "setup:" when the namespace or the mount could not be made (no root).
// The body must not use gtest's assertions: it runs in the child.
std::string RunWithTmpfs(const std::filesystem::path& where, const std::string& options,
                         const std::function<std::string()>& body);

// Skips the calling test when the child could not set its mount up.
#define NICFW_SKIP_WITHOUT_MOUNT(result)                                          \
    do {                                                                          \
        if ((result).rfind("setup:", 0) == 0)                                     \
            GTEST_SKIP() << (result);                                             \
    } while (0)

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes out of scope.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace nicfw::test
