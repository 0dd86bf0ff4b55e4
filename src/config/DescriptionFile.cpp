#include "config/DescriptionFile.h"

#include "platform/InputFile.h"
#include "platform/Log.h"
#include "platform/SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace nicfw {
namespace {

constexpr char kCategory[] = "config";

constexpr std::size_t kRecordLimit = 100;
constexpr int kEndOfFileMark = 0x1A; // Ctrl-Z
constexpr int kMaxHardwareTypes = 5;

constexpr std::string_view kNewVersionKey = "NEWVER";
constexpr std::string_view kFirmwareFileKey = "FWFILE";
constexpr std::string_view kHardwareTypeKey = "HWTYPE";
constexpr std::string_view kOldVersionKey = "OLDVER";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Reads the file as records the way a host text stream delivers it: a CR
// directly before an LF is dropped and Ctrl-Z ends the file. A record ends
// after an LF (not stored) or when it holds 100 characters. NUL bytes are
// ordinary characters.
class RecordReader {
public:
    explicit RecordReader(std::FILE* file) : file_(file) { Rewind(); }

    void Rewind()
    {
        std::rewind(file_);
        ended_ = false;
        hasPending_ = false;
    }

    // False once the file has ended before the record's first character.
    // The view stays valid until the next call.
    bool Next(std::string_view& record)
    {
        std::size_t length = 0;
        bool readAny = false;
        while (length < kRecordLimit) {
            const int c = Get();
            if (c == EOF)
                break;
            readAny = true;
            if (c == '\n')
                break;
            buffer_[length++] = static_cast<char>(c);
        }
        record = std::string_view(buffer_, length);
        return readAny;
    }

private:
    int Get()
    {
        if (ended_)
            return EOF;
        int c = hasPending_ ? pending_ : ReadByteUnlocked(file_);
        hasPending_ = false;
        if (c == '\r') {
            const int next = ReadByteUnlocked(file_);
            if (next == '\n')
                return '\n';
            pending_ = next;
            hasPending_ = true;
        }
        if (c == EOF || c == kEndOfFileMark) {
            ended_ = true;
            return EOF;
        }
        return c;
    }

    std::FILE* file_;
    bool ended_ = false;
    bool hasPending_ = false;
    int pending_ = EOF;
    char buffer_[kRecordLimit];
};

enum class Quote { Closed, Unclosed, None };

struct QuotedValue {
    Quote quote;
    std::string_view text; // up to the closing quote, or to the record's end
};

// The value that starts after the first double quote at or after `from`.
QuotedValue QuotedAfter(std::string_view record, std::size_t from)
{
    const auto open = record.find('"', from);
    if (open == std::string_view::npos)
        return {Quote::None, {}};
    const auto close = record.find('"', open + 1);
    if (close == std::string_view::npos)
        return {Quote::Unclosed, record.substr(open + 1)};
    return {Quote::Closed, record.substr(open + 1, close - open - 1)};
}

// A value that its field cannot hold whole, terminator included, is refused
// rather than cut: a cut NEWVER could never match, a cut FWFILE names
// another file. A NUL byte would cut it just the same.
template <std::size_t N>
bool Store(char (&field)[N], std::string_view value)
{
    if (value.size() >= N || value.find('\0') != std::string_view::npos)
        return false;
    std::memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
    return true;
}

// The image is read from the current directory only. A colon is refused
// too: on Windows "C:x" is relative to another drive's folder and "x:y"
// names a second stream of x.
bool IsBareFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// NEWVER and FWFILE: the first quoted value after any occurrence of the key.
// An occurrence without a quote after it in its record is passed over.
QuotedValue FirstValue(RecordReader& reader, std::string_view key)
{
    reader.Rewind();
    std::string_view record;
    while (reader.Next(record)) {
        for (auto at = record.find(key); at != std::string_view::npos; at = record.find(key, at + 1)) {
            const QuotedValue value = QuotedAfter(record, at + key.size());
            if (value.quote != Quote::None)
                return value;
        }
    }
    return {Quote::None, {}};
}

template <std::size_t N>
bool ReadFirstValue(RecordReader& reader, std::string_view key, char (&field)[N])
{
    const QuotedValue value = FirstValue(reader, key);
    if (value.quote == Quote::None) {
        LogFailure(kCategory, "%s: no quoted value in %s", kDescriptionFileName, key.data());
        return false;
    }
    if (value.quote == Quote::Unclosed) {
        LogFailure(kCategory, "%s: %s value has no closing quote", kDescriptionFileName, key.data());
        return false;
    }
    if (!Store(field, value.text)) {
        LogFailure(kCategory, "%s: %s value longer than %zu characters or holding a NUL byte", kDescriptionFileName,
                   key.data(), N - 1);
        return false;
    }
    return true;
}

// HWTYPE: the first value of each record that holds the key, up to five.
// Here an occurrence without a quote after it fails the read.
bool ReadHardwareTypes(RecordReader& reader, FirmwareDescription& description)
{
    reader.Rewind();
    std::string_view record;
    while (description.hardwareTypeCount < kMaxHardwareTypes && reader.Next(record)) {
        const auto at = record.find(kHardwareTypeKey);
        if (at == std::string_view::npos)
            continue;
        const QuotedValue value = QuotedAfter(record, at + kHardwareTypeKey.size());
        if (value.quote != Quote::Closed) {
            LogFailure(kCategory, "%s: HWTYPE without a quoted value", kDescriptionFileName);
            return false;
        }
        if (!Store(description.hardwareTypes[description.hardwareTypeCount], value.text)) {
            LogFailure(kCategory, "%s: HWTYPE value longer than %zu characters or holding a NUL byte",
                       kDescriptionFileName, sizeof description.hardwareTypes[0] - 1);
            return false;
        }
        ++description.hardwareTypeCount;
    }
    if (description.hardwareTypeCount == 0) {
        LogFailure(kCategory, "%s: no HWTYPE value", kDescriptionFileName);
        return false;
    }
    return true;
}

UniqueFile OpenDescriptionFile()
{
    // Only a regular file of that name: a symbolic link is not followed.
    InputFile opened = OpenInputFile(kDescriptionFileName, false);
    if (opened.status == InputFile::Status::Missing || opened.status == InputFile::Status::CannotOpen) {
        LogFailure(kCategory, "open(%s): %s", kDescriptionFileName, opened.error.c_str());
        return {};
    }
    if (opened.status != InputFile::Status::Opened) {
        LogFailure(kCategory, "%s is not a regular file", kDescriptionFileName);
        return {};
    }
    // Binary: the reader applies the text conventions itself.
    UniqueFile file(::fdopen(opened.fd.Get(), "rb"));
    if (!file) {
        LogFailure(kCategory, "fdopen(%s): %s", kDescriptionFileName, std::strerror(errno));
        return {};
    }
    opened.fd.Release();
    return file;
}

} // namespace

int ReadDescriptionStream(FirmwareDescription& description, std::FILE* file)
{
    if (description.hardwareTypeCount < 0 || description.hardwareTypeCount > kMaxHardwareTypes)
        return 0;
    RecordReader reader(file);
    if (!ReadFirstValue(reader, kNewVersionKey, description.newVersion))
        return 0;
    if (!ReadFirstValue(reader, kFirmwareFileKey, description.firmwareFile))
        return 0;
    if (!IsBareFileName(description.firmwareFile)) {
        LogFailure(kCategory, "%s: FWFILE must name a file in the current directory", kDescriptionFileName);
        return 0;
    }
    return ReadHardwareTypes(reader, description) ? 1 : 0;
}

int CheckOldVersionStream(const char* version, std::FILE* file)
{
    if (version == nullptr)
        return 0;
    const std::string_view wanted(version);
    RecordReader reader(file);
    std::string_view record;
    while (reader.Next(record)) {
        // Only the first OLDVER of a record counts; an unclosed value runs
        // to the record's end.
        const auto at = record.find(kOldVersionKey);
        if (at == std::string_view::npos)
            continue;
        const QuotedValue value = QuotedAfter(record, at + kOldVersionKey.size());
        if (value.quote != Quote::None && value.text == wanted)
            return 1;
    }
    return 0;
}

int ReadDescriptionFile(FirmwareDescription& description)
{
    const UniqueFile file = OpenDescriptionFile();
    return file ? ReadDescriptionStream(description, file.get()) : 0;
}

int CheckOldVersion(const char* version)
{
    const UniqueFile file = OpenDescriptionFile();
    return file ? CheckOldVersionStream(version, file.get()) : 0;
}

std::optional<std::string> ReadDescriptionBytes(std::size_t maxBytes, std::string& why)
{
    UniqueFile file = OpenDescriptionFile();
    if (!file) {
        why = std::string(kDescriptionFileName) + " cannot be opened as a regular file";
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        if (bytes.size() + n > maxBytes) {
            why = std::string(kDescriptionFileName) + " is larger than " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
        bytes.append(buffer, n);
    }
    if (std::ferror(file.get()) != 0) {
        why = std::string(kDescriptionFileName) + " could not be read";
        return std::nullopt;
    }
    return bytes;
}

} // namespace nicfw
