/*
 * Unpacks a whole archive into memory with libarchive, one header and then its data at a time, and
 * returns an error at the first fault rather than a partial map. The gzip filter and tar format
 * have to be enabled before the open, and an entry's data can be read only after its header.
 */
#include "archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace zelo_orbyx::diagnostics::testing {

namespace {

zo::Error failure(archive* reader)
{
    // libarchive returns null when it has recorded no message, so a fixed text stands in.
    char const* reason = archive_error_string(reader);
    return zo::make_error(reason ? reason : "unreadable archive");
}

}

zo::Result<std::map<std::string, std::string>> read_tar_gz(std::filesystem::path const& path)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
        return failure(reader.get());

    std::map<std::string, std::string> files;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // An uncompressed tar opens too, so the filter actually in use is checked once a header
        // has been read.
        if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
            return zo::make_error("not gzip-compressed");
        if (archive_entry_filetype(entry) != AE_IFREG)
            return zo::make_error(std::string("not a plain file: ") + archive_entry_pathname(entry));
        std::string text;
        char buffer[1 << 16];
        la_ssize_t read;
        while ((read = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(read));
        if (read < 0)
            return failure(reader.get());
        files[archive_entry_pathname(entry)] = std::move(text);
    }
    // A warning status also ends the loop and counts as a failure; only the end of the archive is
    // success.
    if (status != ARCHIVE_EOF)
        return failure(reader.get());
    return files;
}

}
