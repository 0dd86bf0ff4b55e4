/*
 * Packs report members into a gzip-compressed pax tar held in memory, and writes bytes to a file
 * through a temporary name beside it. PackReport streams libarchive's output through
 * AppendToVector into a local vector, so no file exists until WritePrivateFile is given the
 * result. Any libarchive failure stops packing at once and yields an empty vector with the error
 * text set. WritePrivateFile likewise returns false with the strerror text.
 */
#include "report/ReportArchive.h"

#include "platform/UniqueFd.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace nicfw {
namespace {

// These deleters free the writer and each entry on every return path, including the early failed()
// returns.
struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// This is libarchive's write callback. data is the vector passed to archive_write_open, and
// returning the full length reports that every byte was taken.
la_ssize_t AppendToVector(archive*, void* data, const void* buffer, size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(data);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

} // namespace

std::vector<std::uint8_t> PackReport(const std::vector<ReportMember>& members, std::time_t when, std::string& error)
{
    std::vector<std::uint8_t> out;
    std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
    const auto failed = [&](const char* what) {
        // The message is libarchive's own text when it has one, prefixed with the failing step or
        // member name, for example "doctor.json: ...".
        error = std::string(what) + ": " + (archive_error_string(writer.get()) ? archive_error_string(writer.get()) : "failed");
        return std::vector<std::uint8_t>{};
    };
    if (!writer)
        return failed("archive_write_new");
    if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK
        || archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK)
        return failed("gzip tar format");
    // Whole blocks of 10 KiB are tape's; a file needs none of the padding.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open(writer.get(), &out, nullptr, AppendToVector, nullptr) != ARCHIVE_OK)
        return failed("archive_write_open");
    for (const ReportMember& member : members) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.bytes.size()));
        // Every member carries the same mtime, the caller's when, not its source's own time.
        archive_entry_set_mtime(entry.get(), when, 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return failed(member.name.c_str());
        // An empty member needs only its header, so no data write is made for it.
        if (!member.bytes.empty()
            && archive_write_data(writer.get(), member.bytes.data(), member.bytes.size())
                   != static_cast<la_ssize_t>(member.bytes.size()))
            return failed(member.name.c_str());
    }
    // Closing flushes the rest of the gzip stream and the tar trailer into out; before this the
    // vector is incomplete.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return failed("archive_write_close");
    return out;
}

bool WritePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error)
{
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // The temporary sits in the target's folder so the rename stays on one file system. For
    // "report.tar.gz" it is ".report.tar.gz.XXXXXX", and mkostemp replaces the X's.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file with O_EXCL and mode 0600.
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + written, bytes.size() - written);
        // A write interrupted by a signal is retried; any other failure removes the partial
        // temporary.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(errno);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The file is synced before the rename so that the name never points at data not yet on disk.
    if (::fsync(fd.Get()) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace nicfw
