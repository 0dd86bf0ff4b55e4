#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nicfw::test {

// A fresh directory that is the current directory while the object lives;
// the image is looked up there by its bare name, as the tool does.
class ScratchDirectory {
public:
    ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory();

    const std::filesystem::path& Path() const { return path_; }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// `size` bytes that differ from chunk to chunk, so a lost, doubled or
// reordered chunk shows.
std::vector<std::uint8_t> ImageBytes(std::size_t size);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

} // namespace nicfw::test
