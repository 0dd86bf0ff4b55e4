// nicfw.inf contents through the description reader and the OLDVER check,
// read from memory.
#include "config/DescriptionFile.h"

#include "FuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace nicfw;

namespace {

// Closes the memory stream when the unique_ptr goes out of scope, on each return path.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0; // fmemopen wants a buffer
    // fmemopen takes a writable buffer, so the const input is copied; bytes is declared first and
    // so outlives the stream that reads it.
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::unique_ptr<std::FILE, FileCloser> file(fmemopen(bytes.data(), bytes.size(), "rb"));
    if (!file)
        return 0;

    FirmwareDescription description;
    // Filling with 0x7F leaves no zero byte anywhere, so any text field the reader sets without a
    // terminator fails Terminated; the count is reset so the range check starts from zero.
    std::memset(&description, 0x7F, sizeof description);
    description.hardwareTypeCount = 0;
    const int result = ReadDescriptionStream(description, file.get());
    fuzz::Require(result == 0 || result == 1);
    fuzz::Require(description.hardwareTypeCount >= 0 && description.hardwareTypeCount <= 5);
    if (result == 1) {
        fuzz::Require(fuzz::Terminated(description.newVersion) && fuzz::Terminated(description.firmwareFile));
        fuzz::Require(description.hardwareTypeCount > 0);
        for (int i = 0; i < description.hardwareTypeCount; ++i)
            fuzz::Require(fuzz::Terminated(description.hardwareTypes[i]));
        // A firmware file name taken from the file must hold no slash.
        fuzz::Require(std::strchr(description.firmwareFile, '/') == nullptr);
        // The version just read is a plausible card version to check.
        CheckOldVersionStream(description.newVersion, file.get());
    }
    // Runs on every input, with a fixed version, on the stream as the earlier reads left it, and
    // must still return 0 or 1.
    const int old = CheckOldVersionStream("1.00", file.get());
    fuzz::Require(old == 0 || old == 1);
    return 0;
}
